#include "sessions/gui/selected_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGraphicsSimpleTextItem>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "support/qt_app.h"

using namespace talvo::sessions;
using namespace talvo::sessions::gui;
using talvo::testing::make_root;
using talvo::testing::ShownHookGuard;

namespace {

// Three groups: SMR with two files, AT empty, EXP with one file.
RowList sample_rows() {
  return {
      {1, 0, "SMR", "c:\\Talvo\\Clients\\abc\\SMR", 0, 0},
      {0, 0, "2024-01-05 10:30 {12:00} a.raw", "c:\\Talvo\\Clients\\abc\\SMR\\a.raw", 1, 0},
      {0, 0, "2024-01-06 11:00 {10:00} b.sum", "c:\\Talvo\\Clients\\abc\\SMR\\b.sum", 2, 0},
      {1, 0, "AT", "c:\\Talvo\\Clients\\abc\\AT", 3, 0},
      {1, 0, "EXP", "c:\\Talvo\\Clients\\abc\\EXP", 4, 0},
      {0, 0, "2024-02-01 09:00 {05:00} c.raw", "c:\\Talvo\\Clients\\abc\\EXP\\c.raw", 5, 0},
  };
}

SessionCanvas* canvas_of(QWidget* w) { return w->findChild<SessionCanvas*>("sessionCanvas"); }

void click_row(SessionCanvas* canvas, std::size_t i) {
  QGraphicsSimpleTextItem* item = canvas->tagged(item_tag(i));
  ASSERT_NE(item, nullptr);
  canvas->ensureVisible(item);
  QPoint at = canvas->mapFromScene(item->sceneBoundingRect().center());
  QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, at);
}

std::string marks(const RowList& rows) {
  std::string m;
  for (const auto& r : rows) m += r.selected ? '1' : '0';
  return m;
}

std::string colours(SessionCanvas* canvas, std::size_t n) {
  std::string c;
  for (std::size_t i = 0; i < n; ++i)
    c += canvas->tagged(item_tag(i))->brush().color() == QColor("red") ? 'r' : 'b';
  return c;
}

void press(QWidget* w, const char* button) {
  QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
}

}  // namespace

TEST(SelectedFiles, EmptyListReturnsNothingWithoutAWindow) {
  auto root = make_root();
  bool shown = false;
  ShownHookGuard hook([&](QWidget*) { shown = true; });
  RowList rows;
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows), nullptr);
  EXPECT_FALSE(shown);
}

TEST(SelectedFiles, ClickRules) {
  // Each step: the row clicked, then the marks and colours that follow.
  struct Step {
    std::size_t row;
    const char* marks;
    const char* colours;
  } steps[] = {
      {0, "111000", "rrrbbb"},                           // a header marks its group
      {0, "000000", "bbbbbb"},                           // and unmarks it
      {0, "111000", "rrrbbb"},                           // and marks it again
      {1, "001000", "bbrbbb"},                           // unmarking a file clears its own header only
      {1, "011000", "brrbbb"},                           // marking every file never marks the header
      {3, "011100", "brrrbb"},                           // an empty group: only itself
      {4, "011111", "brrrrr"}, {5, "011100", "brrrbb"},  // unmarking a file clears its marked header
      {5, "011101", "brrrbr"},                           // marking a file never marks its header
      {5, "011100", "brrrbb"},  // header 4 unmarked: no header changes, marked header 3 above untouched
  };
  auto root = make_root();
  RowList rows = sample_rows();
  int step_count = 0;
  ShownHookGuard hook([&](QWidget* w) {
    SessionCanvas* canvas = canvas_of(w);
    for (const Step& s : steps) {
      click_row(canvas, s.row);
      EXPECT_EQ(marks(rows), s.marks) << "after clicking row " << s.row << " in step " << step_count;
      EXPECT_EQ(colours(canvas, rows.size()), s.colours) << "step " << step_count;
      ++step_count;
    }
    press(w, "ok");
  });
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows), &rows);
  EXPECT_EQ(step_count, static_cast<int>(std::size(steps)));
  EXPECT_EQ(marks(rows), "011100");
  for (const auto& r : rows) EXPECT_EQ(r.item, 0);  // no handle outlives its item
}

TEST(SelectedFiles, LayoutAndRowsArrivingMarkedDrawnBlack) {
  auto root = make_root(800, 600);
  RowList rows = sample_rows();
  rows[1].selected = 1;
  rows[4].selected = 1;
  rows[2].offset = 99;  // placement follows the index, not this field
  ShownHookGuard hook([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Select Sessions");
    EXPECT_EQ(w->property("maxw").toInt(), 800);
    EXPECT_EQ(w->parentWidget(), root.get());  // a transient of the root
    SessionCanvas* canvas = canvas_of(w);
    EXPECT_EQ(canvas->size(), QSize(600, 500));
    EXPECT_FALSE(canvas->verticalScrollBar()->isVisible());  // six rows fit
    EXPECT_EQ(colours(canvas, rows.size()), "bbbbbb");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto* item = canvas->tagged(item_tag(i));
      EXPECT_EQ(reinterpret_cast<std::intptr_t>(item), rows[i].item);
      EXPECT_EQ(item->data(0).toString(), QString("Item%1").arg(i));
      EXPECT_EQ(item->text().startsWith("    "), rows[i].header == 0) << i;
      EXPECT_DOUBLE_EQ(item->sceneBoundingRect().center().y(), 10.0 + 15.0 * static_cast<double>(i));
      EXPECT_DOUBLE_EQ(item->x(), 10.0);
    }
    EXPECT_EQ(canvas->tagged(item_tag(0))->font().family(), "Courier");
    click_row(canvas, 1);  // a marked row: the click unmarks it
    EXPECT_EQ(colours(canvas, rows.size()), "bbbbbb");
    EXPECT_EQ(rows[1].selected, 0);
    press(w, "ok");
  });
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows, QFont("Courier", 11)), &rows);
}

TEST(SelectedFiles, QuitAndCloseReturnNothingOkWithoutMarksReturnsTheRows) {
  auto root = make_root();
  RowList rows = sample_rows();
  int phase = 0;
  ShownHookGuard hook([&](QWidget* w) {
    if (phase == 0) {
      click_row(canvas_of(w), 2);
      press(w, "quit");
    } else if (phase == 1) {
      w->close();
    } else {
      press(w, "ok");
    }
    ++phase;
  });
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows), nullptr);
  EXPECT_EQ(marks(rows), "001000");  // the marks made stay in the rows
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows), nullptr);
  rows[2].selected = 0;
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows), &rows);
  EXPECT_EQ(marks(rows), "000000");
}

TEST(SelectedFiles, ADialogAboveTheRootWithoutAGrabReturnOkEscapeQuit) {
  auto root = make_root();
  RowList rows = sample_rows();
  struct Case {
    Qt::Key key;
    bool ok;
  } cases[] = {{Qt::Key_Return, true}, {Qt::Key_Enter, true}, {Qt::Key_Escape, false}};
  for (const Case& c : cases) {
    ShownHookGuard hook([&](QWidget* w) {
      EXPECT_TRUE(qobject_cast<QDialog*>(w));
      EXPECT_EQ(w->windowType(), Qt::Dialog);  // kept above the root by the window manager
      ASSERT_NE(w->windowHandle(), nullptr);
      EXPECT_EQ(w->windowHandle()->transientParent(), root->windowHandle());
      EXPECT_EQ(w->windowModality(), Qt::NonModal);  // no input grab
      // Without a grab the root may take the activation back first; the window
      // manager gives it to the dialog.
      for (int i = 0; i < 100 && QApplication::activeWindow() != w; ++i) {
        w->activateWindow();
        QTest::qWait(10);
      }
      ASSERT_EQ(QApplication::activeWindow(), w);
      SessionCanvas* canvas = canvas_of(w);
      EXPECT_EQ(QApplication::focusWidget(), canvas);
      click_row(canvas, 1);  // marking with the mouse leaves the keys to the window
      QTest::keyClick(QApplication::focusWidget(), c.key);
    });
    rows[1].selected = 0;
    EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows) == &rows, c.ok) << c.key;
    EXPECT_EQ(rows[1].selected, 1);
  }
}

TEST(SelectedFiles, LongListsScrollAndClickerIgnoresAbsentIndexes) {
  auto root = make_root();
  RowList rows;
  rows.push_back({1, 0, "SMR", "x", 0, 0});
  for (int i = 0; i < 60; ++i) rows.push_back({0, 0, "file " + std::to_string(i), "y", i + 1, 0});
  ShownHookGuard hook([&](QWidget* w) {
    SessionCanvas* canvas = canvas_of(w);
    EXPECT_TRUE(canvas->verticalScrollBar()->isVisible());
    clicker(canvas, rows, std::nullopt);
    clicker(canvas, rows, rows.size());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.selected; }), 0);
    click_row(canvas, 60);  // the last row, scrolled into view
    EXPECT_EQ(rows[60].selected, 1);
    press(w, "ok");
  });
  EXPECT_EQ(SelectedFiles(root.get(), "Select Sessions", rows), &rows);
}
