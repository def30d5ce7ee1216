#pragma once
// The session selection tree: a client's session rows as text lines on a
// scrolled canvas, marked with the mouse. The marks go straight into the
// rows' selected flags.
#include <QFont>
#include <QGraphicsView>
#include <QHash>
#include <QString>
#include <optional>
#include <string_view>

#include "sessions/session_row.h"

class QGraphicsSimpleTextItem;

namespace talvo::sessions::gui {

// The canvas: keeps its items by tag ("Item%d", the row's index) and
// recomputes its scroll region when it is exposed or resized.
class SessionCanvas : public QGraphicsView {
  Q_OBJECT
 public:
  explicit SessionCanvas(QWidget* parent);
  QGraphicsSimpleTextItem* tagged(const QString& tag) const { return tags_.value(tag, nullptr); }
  void add_tagged(const QString& tag, QGraphicsSimpleTextItem* item) { tags_.insert(tag, item); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QHash<QString, QGraphicsSimpleTextItem*> tags_;
};

inline QString item_tag(std::size_t index) { return QStringLiteral("Item%1").arg(index); }
// "Tahoma" at size 10.
QFont default_tree_font();

// Shows `rows` in a window over `parent` (which carries maxw and maxh) until
// the operator presses OK (returns &rows, marks set) or Quit or closes the
// window (returns nullptr; the marks made stay in the rows). An empty list
// returns nullptr without a window. The rows' display items are cleared
// again when the window goes, so no row keeps a handle to a dead item.
RowList* SelectedFiles(QWidget* parent, std::string_view title, RowList& rows,
                       std::optional<QFont> font = std::nullopt);

// Builds the canvas in `window` with one text item per row, each bound to
// clicker(). Rows are drawn black, whatever their flags.
SessionCanvas* make_canvas(QWidget* window, RowList& rows, const QFont& font = default_tree_font());

// The click rules for the row at `index`; an absent or out-of-range index
// does nothing.
void clicker(SessionCanvas* canvas, RowList& rows, std::optional<std::size_t> index);

// The scroll region follows the items' bounding box.
void reset_size(SessionCanvas* canvas);

}  // namespace talvo::sessions::gui
