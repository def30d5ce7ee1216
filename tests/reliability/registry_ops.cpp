/*
 * Lists the settings and client-registry writers as cases for the fault-injection and kill tests.
 * Each case prepares a small tree, then runs one writer and reduces its result to true, false or
 * nothing. Most client cases share clients_with_index and differ in which record or index they
 * touch. Cases that return nothing are still held to the state checks; only the comparison with a
 * reported outcome falls away.
 */
#include "registry_ops.h"

#include "clients/client_index.h"
#include "clients/client_record.h"
#include "platform/paths.h"
#include "settings/settings_file.h"

namespace talvo::testing {

namespace {

constexpr const char* kGuidA = "04HSPKA5CW4WW0938MKQKAWDVU";
constexpr const char* kGuidB = "XXXXXXXXXXXXXXXXXXXXXXXXXU";

// Two clients with GUIDs, one record that predates GUIDs, and an index that
// is up to date.
void clients_with_index(const samples::InstallTree& tree) {
  tree.add_client("abc", "Ann Bee", kGuidA);
  tree.add_client("def", "Dee Eff", kGuidB);
  tree.add_client_stages("abc", "SMR", "8");
  // Has to come before "old" is added. Run after it, this scan would already give that record its
  // GUID and leave the scan cases below nothing to do.
  clients::NewClientIndexNeeded(no_progress(), tree.edict(), true);
  tree.add_client("old", "Olde Style");  // after the index: the index is stale
}

// The trailing dot belongs to the record's file name; check_state describes client records by that
// same ending.
std::string record_path(const samples::InstallTree& tree, const std::string& code) {
  return platform::join_backslash(platform::join_backslash(tree.data_path(), code), "CLIENT.");
}

// The file name is also spelled out in kSettingsWork in fault_injection_test.cpp, which recognises
// the work file WriteConfig may keep. A new name here needs the same change there.
const std::string kSettings = "c:/Talvo/Preferences/Settings/smoptns.nin";

void settings_file(const samples::InstallTree&) {
  samples::write_suite_file(
      kSettings, "; study options\n[study]\nStudyName = Foo\nsites=3\n\n[display]\nfont=Courier\n");
}

}  // namespace

// The kill test's child calls run in a loop on one tree and its parent calls it once more after
// the kill, where false is a failure. A run therefore has to succeed on top of its own result: the
// second "newbie" call, for example, meets the record made by the first.
std::vector<WriteOperation> registry_operations() {
  using samples::InstallTree;
  // Names must stay distinct once OperationTestName has turned everything but letters and digits
  // into '_', since GoogleTest refuses duplicate names within a suite.
  return {
      {"WriteConfig", settings_file,
       [](const InstallTree&) -> std::optional<bool> {
         // Map keys join section and name, so sites=3 under [study] is study.sites here and goes
         // from 3 to 4. extra.added has no counterpart in the file.
         auto map = settings::LoadConfig(kSettings);
         if (!map) return false;
         (*map)["study.sites"] = std::string("4");        // not "4": GCC 12 reports it falsely (-Wrestrict)
         (*map)["extra.added"] = std::string(3000, 'x');  // more than one small write
         return settings::WriteConfig(*map) >= 0;
       }},
      {"WriteConfig to a new name over a file",
       [](const InstallTree& tree) {
         settings_file(tree);
         samples::write_suite_file(kSettings + ".bak", "[old]\nkept=1\n");
       },
       [](const InstallTree&) -> std::optional<bool> {
         // The settings are read from one file and written over another, so the file that was read
         // must come through unchanged, and .bak must hold either its old text or the complete new
         // one.
         auto map = settings::LoadConfig(kSettings);
         if (!map) return false;
         return settings::WriteConfig(*map, kSettings + ".bak") >= 0;
       }},
      {"WriteClientFile", clients_with_index,
       [](const InstallTree& tree) -> std::optional<bool> {
         auto record = clients::GetClientFile(platform::join_backslash(tree.data_path(), "abc"));
         if (!record) return false;
         (*record)["client.fullname"] = "Ann Bee-Sea";
         (*record)["Info.Remark"] = "moved";
         return clients::WriteClientFile(*record, tree.edict()) == clients::kWriteOk;
       }},
      {"CreateNewClientEntry", clients_with_index,
       [](const InstallTree& tree) -> std::optional<bool> {
         // No record exists for this code beforehand, so after a failure it may be absent or
         // complete, whereas the next case starts from the existing "def" and may never lose it.
         return clients::CreateNewClientEntry("newbie", "New Bie", "2/29/2000", "F", tree.edict(),
                                              "first visit")
             .has_value();
       }},
      {"CreateNewClientEntry over a record", clients_with_index,
       [](const InstallTree& tree) -> std::optional<bool> {
         return clients::CreateNewClientEntry("def", "Dee Other", "1/1/1999", "M", tree.edict()).has_value();
       }},
      {"index rebuild",
       [](const InstallTree& tree) {
         clients_with_index(tree);
         tree.add_client_stages("old", "AT", "8");
         // Gives "old" its GUID during preparation, so the rebuild starts with one in every
         // record. "ghi" is added last and is therefore not yet in the index that the rebuild
         // replaces.
         clients::_updateGUIDentry(record_path(tree, "old"), tree.edict());
         tree.add_client("ghi", "Gee Aitch", "0123456789ABCDEFGHJKLMNPQR");
       },
       [](const InstallTree& tree) -> std::optional<bool> {
         return clients::NewClientIndexNeeded(no_progress(), tree.edict(), true) == clients::kIndexOk;
       }},
      {"scan that gives older records their GUIDs", clients_with_index,
       [](const InstallTree& tree) -> std::optional<bool> {
         // A GUID that cannot be written leaves the record as it was and the
         // entry "Unknown"; the scan itself reports nothing.
         clients::NewClientIndexNeeded(no_progress(), tree.edict(), true);
         return std::nullopt;
       }},
      {"scan that gives three older records their GUIDs in one batch",
       [](const InstallTree& tree) {
         // Brings the first of the three records, "old"; the two lines below add the others.
         clients_with_index(tree);
         tree.add_client("old2", "Olde Two");
         tree.add_client("old3", "Olde Three");
       },
       [](const InstallTree& tree) -> std::optional<bool> {
         clients::NewClientIndexNeeded(no_progress(), tree.edict(), true);
         return std::nullopt;
       }},
      {"first list of older records without an index",
       [](const InstallTree& tree) {
         // Adds the clients directly instead of through clients_with_index, because that would
         // also build the index this case has to start without.
         tree.add_client("abc", "Ann Bee", kGuidA);
         tree.add_client("old", "Olde Style");
         tree.add_client("old2", "Olde Two");
       },
       [](const InstallTree& tree) -> std::optional<bool> {
         clients::_loadCdict(no_progress(), tree.edict());
         return std::nullopt;
       }},
      {"index build of the first list",
       [](const InstallTree& tree) {
         // Both records already carry GUIDs, unlike in the case above, which leaves the index as
         // the file to be made.
         tree.add_client("abc", "Ann Bee", kGuidA);
         tree.add_client("def", "Dee Eff", kGuidB);
       },
       [](const InstallTree& tree) -> std::optional<bool> {
         clients::_loadCdict(no_progress(), tree.edict());
         return std::nullopt;  // the list is made even when the file is not
       }},
      {"_updateGUIDentry", clients_with_index,
       [](const InstallTree& tree) -> std::optional<bool> {
         // Uses "old" because it is the one record clients_with_index leaves without a GUID.
         return clients::_updateGUIDentry(record_path(tree, "old"), tree.edict()) == clients::kGuidOk;
       }},
  };
}

}  // namespace talvo::testing
