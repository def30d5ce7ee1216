#include "ui/busy_box.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/qt_app.h"

using namespace talvo::ui;
using talvo::testing::make_root;

namespace {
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
  EXPECT_EQ(busy.message_width(), 800);
  EXPECT_EQ(message_of(busy), "Zipping up abc files");
  EXPECT_EQ(status_of(busy), "");
  EXPECT_EQ(message_of(busy).size(), 20);

  busy.newstatus("c:\\Talvo\\Clients\\abc\\SMR\\a\xe9.raw");
  EXPECT_EQ(status_of(busy), QString::fromLatin1("c:\\Talvo\\Clients\\abc\\SMR\\a\xe9.raw"));
  busy.newmessage("Done");
  EXPECT_EQ(message_of(busy), "Done");
  busy.destroy();
  EXPECT_FALSE(busy.is_open());
  busy.destroy();  // twice is harmless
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

TEST(BusyBox, DisposalAfterTheParentIsGone) {
  auto root = make_root();
  auto busy = std::make_unique<BusyBox>(root.get(), "Working");
  root.reset();  // takes the child window with it
  EXPECT_FALSE(busy->is_open());
  busy->newstatus("x");
  busy.reset();
}
