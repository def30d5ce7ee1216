/*
 * Two labels that measure and paint their text themselves. One elides it afresh for the current
 * width; the other wraps it, and its height, its reported lines and its painting all go through
 * lay_out() on the same converted text. They agree as long as each takes the same frame and
 * margins off the width.
 */
#include "ui/text_labels.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace talvo::ui {

namespace {

// Pixels of the width that are not text: the contents margins plus the label's margin on both
// sides. Heights add their own top and bottom.
int frame_extra(const QLabel* f) {
  const QMargins m = f->contentsMargins();
  return m.left() + m.right() + 2 * f->margin();
}

// Lays `text` out in lines of `width` pixels, breaking inside a word only
// where the word alone is longer than a line. Returns the height taken.
qreal lay_out(QTextLayout& layout, qreal width, Qt::Alignment align) {
  // Only the horizontal part counts here; the painting applies vertical alignment by moving the
  // whole block.
  QTextOption option(align & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Callers subtract the frame from a width that may be smaller than it, so the line width is
    // held to at least 1.
    line.setLineWidth(std::max<qreal>(width, 1));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// The text with its line breaks as the layout wants them (QTextLayout takes
// U+2028 as a line break).
QString layout_text(const QString& text) {
  QString t = text;
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return t;
}

}  // namespace

// Does not depend on the text, so a long status never makes the window grow; the layout has to
// supply the width.
QSize ElidedLabel::sizeHint() const { return minimumSizeHint(); }

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const QMargins m = contentsMargins();
  return {fm.averageCharWidth() * 4 + frame_extra(this), fm.height() + m.top() + m.bottom() + 2 * margin()};
}

QString ElidedLabel::shown_text() const {
  const int width = contentsRect().width() - 2 * margin();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(width, 0));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, r, static_cast<int>(alignment()), palette(), isEnabled(), shown_text(),
                        foregroundRole());
}

QSize WrappingLabel::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  int natural = 0;
  for (const QString& line : text().split(QLatin1Char('\n')))
    natural = std::max(natural, fm.horizontalAdvance(line));
  const int extra = frame_extra(this);
  // The spare pixel covers advances rounded to whole pixels: a line measured at 100 with 8 of
  // frame asks for 109, which leaves 101 to lay it out in, so it does not wrap.
  const int width = std::min(natural + extra + 1, maximumWidth());
  return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const QMargins m = contentsMargins();
  return {fm.averageCharWidth() * 4 + frame_extra(this), fm.height() + m.top() + m.bottom() + 2 * margin()};
}

int WrappingLabel::heightForWidth(int width) const {
  QTextLayout layout(layout_text(text()), font());
  const qreal h = lay_out(layout, width - frame_extra(this), alignment());
  const QMargins m = contentsMargins();
  // Rounded up, since a fraction lost here would cut into the last line.
  return static_cast<int>(std::ceil(h)) + m.top() + m.bottom() + 2 * margin();
}

QStringList WrappingLabel::lines_at(int width) const {
  const QString t = layout_text(text());
  QTextLayout layout(t, font());
  lay_out(layout, width - frame_extra(this), alignment());
  QStringList lines;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    // Line positions index the converted text, so the slice is taken from t; trimming drops the
    // blanks left at a break.
    lines << t.mid(line.textStart(), line.textLength()).trimmed();
  }
  return lines;
}

void WrappingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  QTextLayout layout(layout_text(text()), font());
  const qreal h = lay_out(layout, r.width(), alignment());
  qreal top = r.top();
  // With 60 pixels of room and a text 40 high, centring moves it down 10 and bottom alignment 20.
  if (alignment() & Qt::AlignVCenter) top += (r.height() - h) / 2;
  if (alignment() & Qt::AlignBottom) top += r.height() - h;
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  layout.draw(&painter, QPointF(r.left(), top));
}

}  // namespace talvo::ui
