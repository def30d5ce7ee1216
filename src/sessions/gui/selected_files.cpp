#include "sessions/gui/selected_files.h"

#include <QBrush>
#include <QDialog>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <memory>

#include "ui/busy_box.h"
#include "ui/command.h"
#include "ui/modal.h"
#include "ui/text.h"

namespace talvo::sessions::gui {

namespace {

// A row's text item; a click of button 1 runs its bound command.
class RowItem : public QGraphicsSimpleTextItem {
 public:
  RowItem(const QString& text, std::shared_ptr<ui::Command> on_click)
      : QGraphicsSimpleTextItem(text), on_click_(std::move(on_click)) {
    setAcceptedMouseButtons(Qt::LeftButton);
  }

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && on_click_) (*on_click_)();
    event->accept();
  }
  // A quick second click arrives as a press followed by a double click; the
  // press already counted it, so the double click must not count it again.
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override { event->accept(); }

 private:
  std::shared_ptr<ui::Command> on_click_;
};

// The tree's window: a dialog that stays above its parent, without an input
// grab. Escape and the window manager's close act as Quit; Return presses OK,
// the default button.
class TreeWindow : public QDialog {
 public:
  TreeWindow(QWidget* parent, QEventLoop& loop) : QDialog(parent), loop_(loop) {
    setWindowModality(Qt::NonModal);
  }
  void reject() override { loop_.quit(); }

 private:
  QEventLoop& loop_;
};

void colour(QGraphicsSimpleTextItem* item, bool marked) {
  if (item) item->setBrush(QBrush(marked ? QColor("red") : QColor("black")));
}

QGraphicsSimpleTextItem* item_of(const SessionRow& row) {
  return reinterpret_cast<QGraphicsSimpleTextItem*>(row.item);
}

}  // namespace

SessionCanvas::SessionCanvas(QWidget* parent) : QGraphicsView(parent) {
  setScene(new QGraphicsScene(this));
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setBackgroundBrush(Qt::white);
}

void SessionCanvas::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  reset_size(this);
}

void SessionCanvas::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  reset_size(this);
}

QFont default_tree_font() { return QFont("Tahoma", 10); }

void reset_size(SessionCanvas* canvas) {
  if (!canvas || !canvas->scene()) return;
  QRectF box = canvas->scene()->itemsBoundingRect();
  // The region starts at the origin, so the 10-pixel margin stays visible.
  canvas->scene()->setSceneRect(QRectF(QPointF(0, 0), box.bottomRight() + QPointF(10, 10)));
}

SessionCanvas* make_canvas(QWidget* window, RowList& rows, const QFont& font) {
  auto* canvas = new SessionCanvas(window);
  canvas->setObjectName("sessionCanvas");
  canvas->setFixedSize(ui::max_width(window) - 200, ui::max_height(window) - 100);
  QGraphicsScene* scene = canvas->scene();
  qreal y = 10;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SessionRow& row = rows[i];
    QString text = (row.header ? QString() : QStringLiteral("    ")) + ui::latin1(row.text);
    auto click = std::make_shared<ui::Command>(
        "clicker",
        [](const ui::Args& args, const ui::NamedArgs&) {
          auto* c = ui::arg_or<SessionCanvas*>(args, 0, nullptr);
          auto* list = ui::arg_or<RowList*>(args, 1, nullptr);
          if (c && list) clicker(c, *list, ui::arg_or<std::size_t>(args, 2, list->size()));
        },
        ui::Args{canvas, &rows, i});
    auto* item = new RowItem(text, click);
    item->setFont(font);
    item->setBrush(QBrush(QColor("black")));
    // Anchored at the middle of its left edge.
    item->setPos(10, y - item->boundingRect().height() / 2);
    item->setData(0, item_tag(i));
    scene->addItem(item);
    canvas->add_tagged(item_tag(i), item);
    row.item = reinterpret_cast<std::intptr_t>(static_cast<QGraphicsSimpleTextItem*>(item));
    y += 15;
  }
  reset_size(canvas);
  return canvas;
}

void clicker(SessionCanvas* canvas, RowList& rows, std::optional<std::size_t> index) {
  if (!canvas || !index || *index >= rows.size()) return;
  const std::size_t r = *index;
  SessionRow& row = rows[r];
  row.selected = row.selected ? 0 : 1;
  const bool marked = row.selected == 1;
  colour(item_of(row), marked);
  if (row.header) {
    for (std::size_t i = r + 1; i < rows.size() && !rows[i].header; ++i) {
      rows[i].selected = row.selected;
      colour(canvas->tagged(item_tag(i)), marked);
    }
  } else if (!marked) {
    // Unmarking a file clears its own group's header, no other.
    for (std::size_t i = r; i-- > 0;) {
      if (!rows[i].header) continue;
      if (rows[i].selected) {
        rows[i].selected = 0;
        colour(item_of(rows[i]), false);
      }
      break;
    }
  }
}

RowList* SelectedFiles(QWidget* parent, std::string_view title, RowList& rows, std::optional<QFont> font) {
  if (rows.empty()) return nullptr;
  QEventLoop loop;
  TreeWindow window(parent, loop);
  window.setObjectName("sessionTree");
  window.setAttribute(Qt::WA_QuitOnClose, false);
  window.setProperty("maxw", ui::max_width(parent));
  window.setProperty("maxh", ui::max_height(parent));
  window.setWindowTitle(ui::latin1(title));

  auto* layout = new QVBoxLayout(&window);
  SessionCanvas* canvas = make_canvas(&window, rows, font ? *font : default_tree_font());
  layout->addWidget(canvas, 1);
  ui::update_display();

  int result = 0;
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("OK", &window);
  ok->setObjectName("ok");
  ok->setDefault(true);
  auto* quit = new QPushButton("Quit", &window);
  quit->setObjectName("quit");
  auto end = std::make_shared<ui::Command>("quit_tree",
                                           [&loop](const ui::Args&, const ui::NamedArgs&) { loop.quit(); });
  QObject::connect(ok, &QPushButton::clicked, &window, [&result, end] {
    result = 1;
    (*end)();
  });
  QObject::connect(quit, &QPushButton::clicked, &window, [end] { (*end)(); });
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(quit);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // Placed over the parent's top-left area, below where the client dialog's
  // title would be.
  window.adjustSize();
  if (parent) window.move(parent->geometry().topLeft() + QPoint(100, 25));

  result = 0;
  canvas->setFocus();
  ui::run_modal(&window, loop);
  window.hide();
  for (SessionRow& row : rows) row.item = 0;  // the items die with the window
  return result == 1 ? &rows : nullptr;
}

}  // namespace talvo::sessions::gui
