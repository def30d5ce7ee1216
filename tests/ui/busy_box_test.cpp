/*
 * Checks the box shown over a parent window while long work runs, reading its labels by object
 * name and sending it clicks and close events. A box given a message is open once constructed; one
 * built with only a parent waits for open. After that newstatus and newmessage replace the two
 * texts until destroy, close, the window's own close or the end of the parent takes the window
 * away. With an abort callback, the window's close calls that callback instead and the box stays
 * up.
 */
#include "ui/busy_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "support/qt_app.h"
#include "ui/text_labels.h"

using namespace talvo::ui;
using talvo::testing::make_root;

namespace {
// Needs an open box: the label is looked up in the live window and used without a null check.
QString status_of(const BusyBox& b) { return b.window()->findChild<QLabel*>("busyStatus")->text(); }
QString message_of(const BusyBox& b) { return b.window()->findChild<QLabel*>("busyMessage")->text(); }
}  // namespace

TEST(BusyBox, CoversTheParentAndTakesTheInput) {
  auto root = make_root(1000, 700);
  BusyBox busy(root.get(), "Zipping up abc files");
  ASSERT_TRUE(busy.is_open());
  QWidget* w = busy.window();
  EXPECT_EQ(w->windowTitle(), "Busy...");
  EXPECT_EQ(w->geometry(), root->geometry());
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  // A dialog of the root: the window manager keeps it above the root.
  EXPECT_EQ(w->windowType(), Qt::Dialog);
  ASSERT_NE(w->windowHandle(), nullptr);
  EXPECT_EQ(w->windowHandle()->transientParent(), root->windowHandle());
  EXPECT_EQ(busy.message_width(), 800);
  EXPECT_EQ(message_of(busy), "Zipping up abc files");
  EXPECT_EQ(status_of(busy), "");
  EXPECT_EQ(message_of(busy).size(), 20);

  // The hex escape ends at the dot. Byte 0xE9 has to come back as one Latin-1 character and not be
  // read as the start of a UTF-8 sequence.
  busy.newstatus("c:\\Talvo\\Clients\\abc\\SMR\\a\xe9.raw");
  EXPECT_EQ(status_of(busy), QString::fromLatin1("c:\\Talvo\\Clients\\abc\\SMR\\a\xe9.raw"));
  busy.newmessage("Done");
  EXPECT_EQ(message_of(busy), "Done");
  busy.destroy();
  EXPECT_FALSE(busy.is_open());
  busy.destroy();  // twice is harmless
}

TEST(BusyBox, TheMessageIsPaintedBeforeCreateReturns) {
  // The long work starts right after create and repaints nothing until its
  // first status: the message must be on screen by then.
  struct PaintSpy : QObject {
    int painted = 0;
    // Returning false lets each event go on to its receiver; the filter only counts.
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint && o->objectName() == "busyMessage") ++painted;
      return false;
    }
  } spy;
  // A filter on the application sees the paint events of widgets that do not exist yet, so it can
  // go in before the box. It comes off right after construction so that the grab below is not
  // counted.
  qApp->installEventFilter(&spy);
  auto root = make_root();
  BusyBox busy(root.get(), "Busy examining client files...");
  qApp->removeEventFilter(&spy);
  EXPECT_GT(spy.painted, 0);
  const QImage shot = busy.window()->grab().toImage();
  auto* message = busy.window()->findChild<QLabel*>("busyMessage");
  const QRect text = message->geometry();
  const QColor ink = message->palette().color(QPalette::WindowText);
  // Only pixels of exactly the text colour count; blended edge pixels do not match. QRect's bottom
  // and right are inclusive, hence <= in both loops.
  int inked = 0;
  for (int y = text.top(); y <= text.bottom(); ++y)
    for (int x = text.left(); x <= text.right(); ++x) inked += shot.pixelColor(x, y) == ink;
  EXPECT_GT(inked, 50);
}

TEST(BusyBox, LongTextsKeepTheParentsGeometry) {
  auto root = make_root();
  // One word of 31 wide letters has no space to break at, so the wrapping must split inside it.
  const std::string code(31, 'W');
  BusyBox busy(root.get(), "Zipping up " + code + " files");
  const std::string path =
      "c:\\Talvo\\" + std::string(120, 'd') + "\\Clients\\" + code + "\\SMR\\2024-01-05.raw";
  busy.newstatus(path);
  QWidget* w = busy.window();
  EXPECT_EQ(w->geometry(), root->geometry());
  // The status: elided in the middle to the window's width, both ends kept.
  auto* status = w->findChild<ElidedLabel*>("busyStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text().toStdString(), path);
  EXPECT_LE(status->width(), w->width());
  const QString shown = status->shown_text();
  EXPECT_TRUE(shown.startsWith("c:\\Talvo\\d")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("2024-01-05.raw")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width());
  // The message: the long word broken over lines, none wider than the label.
  auto* message = w->findChild<WrappingLabel*>("busyMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_LE(message->width(), 600);
  const QStringList lines = message->lines_at(message->width());
  EXPECT_GE(lines.size(), 2);
  // Spaces are left out on both sides because a line break may fall at one. The rest shows that
  // the split neither lost nor repeated a letter.
  EXPECT_EQ(lines.join("").remove(' '), QString::fromStdString("Zippingup" + code + "files"));
  for (const QString& line : lines)
    EXPECT_LE(message->fontMetrics().horizontalAdvance(line), message->width()) << line.toStdString();
}

TEST(BusyBox, AShortMessageUsesTheWidthBeforeItWraps) {
  auto root = make_root();
  BusyBox busy(root.get(), "Zipping up AB12 files");
  auto* message = busy.window()->findChild<WrappingLabel*>("busyMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->lines_at(message->width()), QStringList{"Zipping up AB12 files"});
  EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(message->text()));
}

TEST(BusyBox, ParentWithoutMaxwWrapsAt600) {
  QWidget plain;
  plain.resize(640, 480);
  BusyBox busy(&plain, "Busy examining client files...");
  EXPECT_EQ(busy.message_width(), 600);
  EXPECT_LE(busy.window()->findChild<QLabel*>("busyMessage")->maximumWidth(), 600);
}

TEST(BusyBox, WithoutAbortTheCloseButtonClosesAndLaterUpdatesAreHarmless) {
  auto root = make_root();
  BusyBox busy(root.get(), "Zipping up abc files");
  EXPECT_EQ(busy.window()->findChild<QPushButton*>("quitProcess"), nullptr);
  busy.window()->close();
  EXPECT_FALSE(busy.is_open());
  // The export goes on calling the box: nothing reopens, nothing fails.
  busy.newstatus("next file");
  busy.newmessage("still working");
  busy.open("again");
  // A close by the operator is final: open shows a box that has not been opened yet, but does not
  // bring this one back.
  EXPECT_FALSE(busy.is_open());
  busy.destroy();
}

TEST(BusyBox, WithAbortNeitherCloseNorQuitCloses) {
  auto root = make_root();
  int aborts = 0;
  BusyBox busy(root.get(), "Working", [&] { ++aborts; });
  auto* quit = busy.window()->findChild<QPushButton*>("quitProcess");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), "Quit process");
  QTest::mouseClick(quit, Qt::LeftButton);
  EXPECT_EQ(aborts, 1);
  EXPECT_TRUE(busy.is_open());
  busy.window()->close();
  EXPECT_EQ(aborts, 2);
  EXPECT_TRUE(busy.is_open());
}

TEST(BusyBox, TheAbortActionRunsInsideAStatusUpdate) {
  auto root = make_root();
  bool stop = false;
  BusyBox busy(root.get(), "Working", [&] { stop = true; });
  // The operator's close arrives while the work runs; it is handled at the
  // next update the work makes.
  QCoreApplication::postEvent(busy.window(), new QCloseEvent);
  // Posting only queues the event, so the flag is still false. newstatus must process pending
  // events for the callback to run before it returns.
  EXPECT_FALSE(stop);
  busy.newstatus("file 1");
  EXPECT_TRUE(stop);
}

TEST(BusyBox, AsProgressItOpensOnFirstUse) {
  auto root = make_root();
  BusyBox busy(root.get());
  talvo::Progress& p = busy;
  EXPECT_FALSE(busy.is_open());
  p.newstatus("ignored");
  p.open("Busy examining client files...");
  ASSERT_TRUE(busy.is_open());
  p.open("Second stage");
  EXPECT_EQ(message_of(busy), "Second stage");
  p.close();
  EXPECT_FALSE(busy.is_open());
}

// The box is on the heap so that the test can end the root first. The box must notice that its
// window is gone, since newstatus and its own destructor still run afterwards.
TEST(BusyBox, DisposalAfterTheParentIsGone) {
  auto root = make_root();
  auto busy = std::make_unique<BusyBox>(root.get(), "Working");
  root.reset();  // takes the child window with it
  EXPECT_FALSE(busy->is_open());
  busy->newstatus("x");
  busy.reset();
}
