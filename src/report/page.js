// Draws the charts the page's data names, each into the element of its id.
// The page records what it drew on <body> (data-charts, data-errors, and the
// time it took, data-drawn-ms), so a browser run can tell a page that drew
// everything.
(function () {
  "use strict";
  var errors = 0;
  window.addEventListener("error", function () {
    errors += 1;
    document.body.setAttribute("data-errors", String(errors));
  });
  var data = JSON.parse(document.getElementById("report-data").textContent);
  var palette = ["#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"];
  var drawn = 0;

  function marks(onsets) {
    return function (u) {
      var ctx = u.ctx, top = u.bbox.top, height = u.bbox.height;
      ctx.save();
      ctx.strokeStyle = "rgba(214, 39, 40, 0.7)";
      ctx.lineWidth = 1;
      onsets.forEach(function (t) {
        var x = Math.round(u.valToPos(t, "x", true)) + 0.5;
        if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, top + height);
        ctx.stroke();
      });
      ctx.restore();
    };
  }

  function draw(c) {
    var el = document.getElementById(c.id);
    if (!el) return;
    var x = c.x;
    if (!x && c.x_span) {
      var n = c.series[0].y.length, from = c.x_span[0], width = c.x_span[1] - c.x_span[0];
      x = [];
      for (var i = 0; i < n; i += 1) x.push(from + (width * i) / n);
    }
    var series = [{ label: c.x_label }];
    var columns = [x];
    c.series.forEach(function (s, i) {
      series.push({
        label: s.label,
        stroke: s.color || palette[i % palette.length],
        width: 1,
        fill: s.fill || undefined,
        points: { show: !!c.points, size: 6 },
        spanGaps: false
      });
      columns.push(s.y);
    });
    var opts = {
      width: c.width || 560,
      height: c.height || 200,
      title: c.title,
      series: series,
      scales: { x: { time: false }, y: c.log ? { distr: 3 } : c.y_range ? { range: c.y_range } : {} },
      axes: [
        c.whole_x ? { label: c.x_label, incrs: [1, 2, 5, 10, 20, 50, 100] } : { label: c.x_label },
        c.log
          ? { label: c.y_label, size: 64, values: function (u, vals) { return vals.map(function (v) { return v == null ? "" : v.toExponential(0); }); } }
          : { label: c.y_label, size: 60 }
      ],
      legend: { show: !!c.legend },
      cursor: { drag: { x: true, y: false } },
      hooks: c.marks && c.marks.length ? { draw: [marks(c.marks)] } : {}
    };
    if (c.band) opts.bands = [{ series: [2, 1], fill: "rgba(31, 119, 180, 0.25)" }];
    new uPlot(opts, columns, el);
    drawn += 1;
  }

  (data.charts || []).forEach(draw);
  document.body.setAttribute("data-charts", String(drawn));
  document.body.setAttribute("data-errors", String(errors));
  // How long the page took to show, from the start of its loading to its
  // layout with the charts in it (reading its height makes the browser lay
  // it out now): the browser tests log it.
  if (document.documentElement.scrollHeight >= 0)
    document.body.setAttribute("data-drawn-ms", String(Math.round(window.performance.now())));
})();
