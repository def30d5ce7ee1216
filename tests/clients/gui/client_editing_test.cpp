/*
 * Runs the prompts that create a client or edit its record, with scripted typing and clicks in
 * place of a person, then checks the returned values and the files left in a temporary install
 * tree. The calls under test block while their dialogs run, so a script or hook has to be
 * installed before the call; it acts from inside it, one step per dialog shown. Creation asks for
 * code name, full name, date of birth and sex in that order, and editing asks for the last three.
 * The checks on disk look at the client's folder, its record and the index file, which has to
 * follow changes to the clients.
 */
#include "clients/gui/client_editing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>

#include "clients/client_index.h"
#include "clients/client_record.h"
#include "clients/gui/modal_dialog.h"
#include "core/text.h"
#include "dialog_script.h"
#include "platform/folders.h"
#include "samples/install_tree.h"
#include "support/temp_drives.h"

namespace talvo::clients::gui {
namespace {

using testing::button;
using testing::cancel;
using testing::DialogScript;
using testing::entry;
using testing::press;
using testing::retype;

// One text to type and whether the entry must then have the error look.
struct MarkCase {
  QString text;
  bool pink;
};

// Types each text into the entry: it is pink exactly when the case says so, and OK then keeps
// the dialog open.
template <std::size_t N>
void expect_marking(QDialog* d, QLineEdit* e, const MarkCase (&cases)[N]) {
  // The cases share one open dialog, and retype clears the entry first, so no case sees the text
  // of the one before. The last text stays in the entry for the caller.
  for (const auto& c : cases) {
    retype(e, c.text);
    EXPECT_EQ(has_error_look(e), c.pink) << c.text.toStdString();
    // OK is tried on pink texts only. On a good text it would end the dialog and leave the
    // remaining cases without an entry to type into.
    if (c.pink) {
      press(d, "OK");
      EXPECT_TRUE(d->isVisible()) << "OK ended the dialog on " << c.text.toStdString();
    }
  }
}

// An install tree on temporary drives, with a parent widget for the dialogs. Members are built in
// the order written and destroyed in reverse, so the drives are there before the tree is made and
// go away after it.
class CreateClient : public ::testing::Test {
 protected:
  std::string index_path() const { return tree.data_path() + "\\" + std::string(kIndexFile); }
  // Looks for a folder directly under the data path. The comparison is exact, including case, and
  // a plain file of that name does not count.
  bool folder_exists(std::string_view name) const {
    for (const auto& e : platform::list_folder(tree.data_path()))
      if (e.is_folder && e.name == name) return true;
    return false;
  }

  testing::TempDrives drives;
  samples::InstallTree tree;
  std::unique_ptr<QWidget> root = testing::make_root();
};

TEST_F(CreateClient, CodeNameRulesShowPinkAndOkDoesNothingOnInvalidNames) {
  tree.add_client("ABC", "Ann Bee");
  // This folder gets nullopt where other tests pass the text of a record. "ghost" must still be
  // refused below, so a bare folder is enough to take a name.
  tree.add_client_folder("Ghost", std::nullopt);
  DialogScript script({[&](QDialog* d) {
    EXPECT_EQ(d->pos(), QPoint(0, 60));
    auto* label = d->findChild<QLabel*>("label");
    EXPECT_EQ(label->text(),
              "Enter codename of new client, 1 to 31 characters\n"
              " Must start with alphabetic character, no embedded spaces or punctuation\n\n"
              "Pink background means invalid name (or matches existing name)");
    // Showing the list built the index.
    EXPECT_TRUE(platform::file_exists(index_path()));
    auto* e = entry(d);
    // "abc" clashes with the client ABC although the case differs, while "abcd" only begins like
    // it and is free. The lengths 31 and 32 sit on either side of the limit. "ab_c-1" shows that
    // underscore and hyphen are fine after the first letter, though "_abc" may not start with one.
    const MarkCase cases[] = {
        {"abc", true},
        {"abcd", false},
        {"1abc", true},
        {"_abc", true},
        {"a b", true},
        {"a.b", true},
        {"ghost", true},
        {QString(32, 'a'), true},
        {QString(31, 'a'), false},
        {"ab_c-1", false},
    };
    expect_marking(d, e, cases);
    // The entry still holds "ab_c-1", the last case and a valid name. Cancel must drop it all the
    // same, which the folder check at the end confirms.
    cancel(d);
  }});
  EXPECT_EQ(CreateNewClient(root.get(), tree.edict()), std::nullopt);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(script.titles().front(), "Creating a new client...");
  EXPECT_FALSE(folder_exists("ab_c-1"));
}

TEST_F(CreateClient, TypingScrollsTheListToTheFirstNameAtOrAfterTheText) {
  // Gives a100 to a129, which fill rows 0 to 29. Smith and tom follow in rows 30 and 31, enough
  // lines that the end of the list starts out of sight.
  for (int i = 0; i < 30; ++i) tree.add_client(concat("a", std::to_string(100 + i)), "Name");
  tree.add_client("Smith", "Sam Smith");
  tree.add_client("tom", "Tom");
  DialogScript script({[&](QDialog* d) {
    auto* list = d->findChild<QListWidget*>("clientLines");
    ASSERT_EQ(list->count(), 32);
    // A row counts as visible as soon as any part of it lies inside the viewport.
    auto visible = [list](int row) {
      return list->viewport()->rect().intersects(list->visualItemRect(list->item(row)));
    };
    // Row 30 has to be hidden at first, or finding it visible later would not prove that typing
    // scrolled the list.
    EXPECT_FALSE(visible(30));
    QTest::keyClicks(entry(d), "sm");
    EXPECT_TRUE(visible(30));
    // Smith stands after the a-names, so the order ignores case; by character code the capital S
    // would come first. For the same reason the lower-case "sm" finds it.
    EXPECT_TRUE(list->item(30)->text().startsWith("Smith "));
    // "a" sorts before "a100", so the first name at or after it is row 0 and the list has to
    // scroll back up.
    retype(entry(d), "a");
    EXPECT_TRUE(visible(0));
    cancel(d);
  }});
  CreateNewClient(root.get(), tree.edict());
}

TEST_F(CreateClient, BlanksAroundTheNameAreCutAndTheClientIsCreated) {
  tree.add_client("zed", "Zed");
  // Seven characters more than the 63 that the stored full name keeps; the check on the record
  // below expects exactly 63.
  const std::string long_name(70, 'n');
  DialogScript script({
      [&](QDialog* d) {
        QTest::keyClicks(entry(d), "  abc");
        // The look judges the text as typed, and the leading blanks make it pink. OK judges the
        // text with the blanks cut, so this dialog ends although it is pink, unlike the invalid
        // names in the first test.
        EXPECT_TRUE(has_error_look(entry(d)));
        press(d, "OK");
      },
      [&](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "");
        QTest::keyClicks(entry(d), QString::fromStdString(long_name));
        press(d, "OK");
      },
      [&](QDialog* d) {
        QTest::keyClicks(entry(d), "12/31/99");
        press(d, "OK");
      },
      [&](QDialog* d) {
        EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Current setting is Unspecified");
        // Return goes to the widget with the focus, or to the dialog itself if none has it. No
        // button is named here, so the stored "U" shows that Unspecified is what Return takes by
        // default.
        QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
      },
  });
  auto record = CreateNewClient(root.get(), tree.edict());
  ASSERT_TRUE(record);
  EXPECT_TRUE(script.finished());
  // The later titles say "abc" without the typed blanks, so the name is already cut before the
  // next prompt opens.
  EXPECT_EQ(script.titles(),
            (std::vector<QString>{"Creating a new client...", "Entering full name for client ID abc",
                                  "Entering Client Date of Birth (MM/DD/YYYY) for abc",
                                  "Entering Client Biological Sex for abc"}));
  EXPECT_EQ(record->at("client.clientid"), "abc");
  // Reads the record back from disk, since the returned map alone would not show that anything was
  // written.
  auto stored = GetClientFile(tree.data_path() + "\\abc");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("client.fullname"), std::string(63, 'n'));
  EXPECT_EQ(stored->at("client.dateofbirth"), "12/31/99");
  EXPECT_EQ(stored->at("client.biologicalsex"), "U");
  // Showing the list of names builds the index, and that one knows only zed. It has to be gone
  // after the creation, or a later reader would miss abc.
  EXPECT_FALSE(platform::file_exists(index_path()));
}

TEST_F(CreateClient, CancelAtAnyLaterStepCreatesNothing) {
  // The number is the index of the step that cancels: 1 is the full name, 2 the date and 3 the
  // sex. Step 0, the code name, is always answered.
  for (int cancel_at = 1; cancel_at <= 3; ++cancel_at) {
    std::vector<DialogScript::Step> steps = {
        [](QDialog* d) {
          QTest::keyClicks(entry(d), "newone");
          press(d, "OK");
        },
        [](QDialog* d) { press(d, "OK"); },
        [](QDialog* d) {
          QTest::keyClicks(entry(d), "1/2/2003");
          press(d, "OK");
        },
        [](QDialog* d) { press(d, "Female"); },
    };
    // The date prompt is ended by closing its window, the other two by their Cancel button, so
    // both ways out are covered.
    steps[cancel_at] =
        cancel_at == 2 ? DialogScript::Step([](QDialog* d) { d->close(); }) : DialogScript::Step(cancel);
    // Drops the steps after the cancelling one. With cancel_at 1 two steps remain, and a third
    // dialog would then be reported as unexpected.
    steps.resize(cancel_at + 1);
    DialogScript script(steps);
    EXPECT_EQ(CreateNewClient(root.get(), tree.edict()), std::nullopt) << cancel_at;
    EXPECT_TRUE(script.finished());
    EXPECT_FALSE(folder_exists("newone")) << cancel_at;
  }
}

TEST_F(CreateClient, OldRecordLendsDateAndSexButNotTheName) {
  // The earlier record is handed over by pointer as the last argument. Its date and sex turn up as
  // starting values in the prompts, while the full name has to start empty.
  SettingsMap old{
      {"client.fullname", "Old Name"}, {"client.dateofbirth", "03/07/1962"}, {"client.biologicalsex", "F"}};
  DialogScript script({
      [](QDialog* d) {
        QTest::keyClicks(entry(d), "Kid");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "03/07/1962");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Current setting is Female");
        // The lent sex also moves the default button, so the plain Return below answers Female and
        // not Unspecified.
        EXPECT_TRUE(button(d, "Female")->isDefault());
        QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
      },
  });
  // The title passed here replaces "Creating a new client..." on the first dialog.
  auto record = CreateNewClient(root.get(), tree.edict(), "Cloning", &old);
  ASSERT_TRUE(record);
  EXPECT_EQ(script.titles().front(), "Cloning");
  // An empty full name is still stored as an entry: at() would throw if the key were absent.
  EXPECT_EQ(record->at("client.fullname"), "");
  EXPECT_EQ(record->at("client.biologicalsex"), "F");
}

// Calls the three personal prompts directly, without a code name prompt before them and without an
// install tree.
TEST(PersonalData, DateFieldRefusesLettersAndOkWaitsForAValidDate) {
  auto root = testing::make_root();
  DialogScript script({
      [](QDialog* d) { press(d, "OK"); },  // an empty full name is accepted
      [](QDialog* d) {
        auto* e = entry(d);
        // The letter is dropped while typing, so the entry stays empty and there is nothing to
        // mark.
        QTest::keyClicks(e, "x");
        EXPECT_EQ(e->text(), "");
        // February has no 30th, 1900 was no leap year because it divides by 100 but not by 400,
        // "12/31" lacks a year, and there is no month 13. These can be typed in full, so only the
        // look and OK hold them back. 2/29/2000 passes below because 2000 divides by 400.
        for (const char* bad : {"2/30/2000", "2/29/1900", "12/31", "13/1/2000"}) {
          retype(e, bad);
          EXPECT_EQ(e->text(), bad);
          EXPECT_TRUE(has_error_look(e)) << bad;
          press(d, "OK");
          EXPECT_TRUE(d->isVisible()) << bad;
        }
        QTest::keyClicks(e, "x");  // still no letter into an invalid date
        EXPECT_EQ(e->text(), "13/1/2000");
        retype(e, "2/29/2000");
        EXPECT_FALSE(has_error_look(e));
        press(d, "OK");
      },
      [](QDialog* d) {
        // Male, Female, Unspecified and Cancel.
        EXPECT_EQ(d->findChildren<QPushButton*>().size(), 4);
        press(d, "Male");
      },
  });
  auto data = _getfulldob(root.get(), "abc");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->fullname, "");
  EXPECT_EQ(data->dateofbirth, "2/29/2000");
  EXPECT_EQ(data->sex, "M");
}

TEST(PersonalData, FullNameHoldingAReferenceShowsPinkAndOkWaits) {
  // "%(" would read back from the record as a reference to another option.
  auto root = testing::make_root();
  DialogScript script({
      [](QDialog* d) {
        auto* e = entry(d);
        EXPECT_TRUE(has_error_look(e));  // the starting name already
        press(d, "OK");
        EXPECT_TRUE(d->isVisible());
        // Only "%" directly followed by "(" counts, so "Ann % (x) 100%" is fine. With 62 letters
        // the "(" would be character 64 and is cut off; with 61 letters the pair ends at character
        // 63 and survives whole, so it is refused.
        const MarkCase cases[] = {
            {"Ann %(clientid)s", true},       {"Ann %(", true}, {"Ann % (x) 100%", false},
            {QString(62, 'n') + "%(", false},  // cut to 63 characters: stored without the "("
            {QString(61, 'n') + "%(", true},
        };
        expect_marking(d, e, cases);
        // The cases end on a refused text, so a good one has to replace it before OK can close the
        // dialog.
        retype(e, "Ann 100%");
        press(d, "OK");
      },
      [](QDialog* d) {
        QTest::keyClicks(entry(d), "1/2/2003");
        press(d, "OK");
      },
      [](QDialog* d) { press(d, "Female"); },
  });
  // The third argument is the name the first prompt starts with. It already holds "%(", so the
  // entry must be pink before anything is typed.
  auto data = _getfulldob(root.get(), "abc", "a%(b");
  ASSERT_TRUE(data);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(data->fullname, "Ann 100%");
}

TEST(PersonalData, ARefusedOkGivesTheFocusBackToTheEntryAndTheSexDialogSitsOverTheParent) {
  auto root = testing::make_root();
  DialogScript script({
      [](QDialog* d) { press(d, "OK"); },
      [](QDialog* d) {
        // QApplication::focusWidget() gives a widget only while one of the program's windows is
        // active, so the focus check below has to wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        QTest::keyClicks(entry(d), "2/30/2000");
        press(d, "OK");
        EXPECT_TRUE(d->isVisible());
        // The corrected text is confirmed with Return, without reaching for the mouse.
        ASSERT_EQ(QApplication::focusWidget(), entry(d));
        retype(entry(d), "2/29/2000");
        // Sent to whatever has the focus, not to the entry by name, so it works only if the
        // refused OK really gave the focus back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_FALSE(d->isVisible());
      },
      [&](QDialog* d) {
        // Centred over the parent like the prompts, and wide enough for its title.
        EXPECT_LE((d->geometry().center() - root->geometry().center()).manhattanLength(), 2);
        // The sex dialog has no entry to give it width, so a long title could otherwise be cut
        // off.
        EXPECT_GE(d->width(), QFontMetrics(QApplication::font()).horizontalAdvance(d->windowTitle()));
        QTest::keyClick(d, Qt::Key_Escape);  // as Cancel
      },
  });
  EXPECT_FALSE(_getfulldob(root.get(), "Zed01"));
  EXPECT_TRUE(script.finished());
}

// Adds shortcuts for the one client these tests use, abc. Its folder does not exist until the test
// adds it, because each test needs a different record text.
class EditRecord : public CreateClient {
 protected:
  std::string folder() const { return tree.data_path() + "\\abc"; }
  // Reads the record as it stands on disk. value() throws if there is none, so call this only
  // after the folder was added.
  SettingsMap chosen() const { return GetClientFile(folder()).value(); }
};

TEST_F(EditRecord, NewValuesAreWrittenWithEveryOtherEntryAndTheIndexIsRebuilt) {
  // The prompts ask for name, date and sex only. The xguid, the therapist and the [Info] section
  // are there to show that entries nobody was asked about survive the rewrite. Entries are read
  // back by section and key in lower case, so OriginDate under [Info] becomes "info.origindate".
  tree.add_client_folder("abc",
                         "[client]\nclientid = abc\nfullname = Ann Bee\ndateofbirth = 03/07/1962\n"
                         "biologicalsex = F\nxguid = 0123456789ABCDEFGHJKLMNPQR\ntherapist = Dr Who\n"
                         "[Info]\nOriginDate = 19991231\n");
  // No index may exist yet; otherwise finding one at the end would not show that the edit built
  // it.
  ASSERT_FALSE(platform::file_exists(index_path()));
  DialogScript script({
      [](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "Ann Bee");
        retype(entry(d), "Ann Cee");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "03/07/1962");
        // The year may have two digits, and the date is stored as typed, not brought into the form
        // of the old one.
        retype(entry(d), "3/8/62");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Current setting is Female");
        press(d, "Unspecified");
      },
  });
  SettingsMap record = chosen();
  ASSERT_TRUE(EditClientRecord(root.get(), tree.edict(), record));
  auto stored = GetClientFile(folder());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("client.fullname"), "Ann Cee");
  EXPECT_EQ(stored->at("client.dateofbirth"), "3/8/62");
  EXPECT_EQ(stored->at("client.biologicalsex"), "U");
  EXPECT_EQ(stored->at("client.therapist"), "Dr Who");
  EXPECT_EQ(stored->at("client.xguid"), "0123456789ABCDEFGHJKLMNPQR");
  EXPECT_EQ(stored->at("info.origindate"), "19991231");
  // A fresh index that already holds the new name.
  ASSERT_TRUE(platform::file_exists(index_path()));
  NoProgress quiet;
  // Runs after the check that the file exists, so that file was left by the edit and not by this
  // load.
  auto index = _loadCdict(quiet, tree.edict());
  ASSERT_EQ(index.count("abc"), 1u);
  EXPECT_EQ(index.at("abc").fullname, "Ann Cee");
}

TEST_F(EditRecord, EditClientPicksTheClientFromTheListThenEditsIt) {
  tree.add_client_folder("abc",
                         "[client]\nclientid = abc\nfullname = Ann Bee\ndateofbirth = 03/07/1962\n"
                         "biologicalsex = F\nxguid = 0123456789ABCDEFGHJKLMNPQR\n");
  int shown = 0;
  // Picks the action by what the window holds: the client list by its object name, the full name
  // by its starting text, the date as any other entry, and the sex dialog because it has no entry.
  // Four windows are expected in all, which the counter confirms.
  talvo::testing::ShownHookGuard guard([&](QWidget* w) {
    ++shown;
    if (w->objectName() == "selectClient") {
      auto* list = w->findChild<QListWidget*>("clientList");
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->count(), 1);
      list->setCurrentRow(0);
      QTest::mouseClick(w->findChild<QPushButton*>("ok"), Qt::LeftButton);
      return;
    }
    auto* d = qobject_cast<QDialog*>(w);
    ASSERT_NE(d, nullptr);
    // Once OK is pressed, the next prompt's entry holds the date and no longer "Ann Bee", so this
    // branch acts on the name prompt alone.
    if (entry(d) && entry(d)->text() == "Ann Bee") {
      retype(entry(d), "Ann Cee");
      press(d, "OK");
    } else if (entry(d)) {
      press(d, "OK");
    } else {
      press(d, "Male");
    }
  });
  ASSERT_TRUE(EditClient(root.get(), tree.edict()));
  EXPECT_EQ(shown, 4);
  auto stored = GetClientFile(folder());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("client.fullname"), "Ann Cee");
  EXPECT_EQ(stored->at("client.dateofbirth"), "03/07/1962");
  EXPECT_EQ(stored->at("client.biologicalsex"), "M");
}

TEST_F(EditRecord, EditClientCancelledAtTheListWritesNothing) {
  const std::string text =
      "[client]\nclientid = abc\nfullname = Ann Bee\nxguid = 0123456789ABCDEFGHJKLMNPQR\n";
  tree.add_client_folder("abc", text);
  talvo::testing::ShownHookGuard guard([](QWidget* w) {
    // The list's button is called "cancel" in lower case, while the prompts use "Cancel".
    // findChild compares names exactly, so a prompt that opened by mistake would not be answered
    // here.
    if (auto* b = w->findChild<QPushButton*>("cancel")) QTest::mouseClick(b, Qt::LeftButton);
  });
  EXPECT_FALSE(EditClient(root.get(), tree.edict()));
  EXPECT_EQ(GetClientFile(folder())->at("client.fullname"), "Ann Bee");
}

TEST_F(EditRecord, CancelWritesNothingAndAMissingFullNameStartsEmpty) {
  // Neither name, date nor sex is present, so the prompts must start with two empty entries and
  // with Unspecified.
  const std::string text = "[client]\nclientid = abc\nxguid = 0123456789ABCDEFGHJKLMNPQR\n";
  tree.add_client_folder("abc", text);
  DialogScript script({
      [](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(entry(d)->text(), "");
        QTest::keyClicks(entry(d), "1/1/2001");
        press(d, "OK");
      },
      [](QDialog* d) {
        EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Current setting is Unspecified");
        // Cancels at the last prompt, after a date was already accepted. Nothing may be written
        // before all three answers are in, so the record must still lack a date.
        press(d, "Cancel");
      },
  });
  SettingsMap record = chosen();
  EXPECT_FALSE(EditClientRecord(root.get(), tree.edict(), record));
  EXPECT_EQ(GetClientFile(folder())->count("client.dateofbirth"), 0u);
  // A cancelled edit must not build the index either; there was none before.
  EXPECT_FALSE(platform::file_exists(index_path()));
}

}  // namespace
}  // namespace talvo::clients::gui
