// talvo-sample-suite DIR: writes a sample install tree of the suite below the
// drive folder DIR (drive c: is DIR/c), for trying the export out.
#include <filesystem>
#include <iostream>

#include "platform/environment.h"
#include "samples/study_suite.h"

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists.
  if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cerr << "usage: talvo-sample-suite DIR\n"
                 "Writes a sample install tree below DIR, which then stands for the drives (drive c: is\n"
                 "DIR/c); point TALVO_DRIVES at DIR to run the suite's programs on it.\n";
    // With exactly one argument this point is reached only by a request for help, hence 0; a wrong
    // count gives 64.
    return argc == 2 ? 0 : 64;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  const std::string root = std::filesystem::absolute(argv[1], ec).string();
  // write_study_suite is given no folder, so TALVO_DRIVES must name the root before the call
  // below. The path is made absolute so that it does not depend on the current folder.
  if (ec || !talvo::platform::set_environment("TALVO_DRIVES", root)) {
    std::cerr << "talvo-sample-suite: cannot use " << argv[1] << "\n";
    return 1;
  }
  auto suite = talvo::samples::write_study_suite();
  std::cout << "Sample install tree below " << root << " (drive c: is " << root << "/c)\n"
            << "  program folder " << suite.program << "\n  client data    " << suite.data
            << "\n  export folder  " << suite.exports << "\n  clients       ";
  for (const auto& c : suite.clients) std::cout << " " << c;
  std::cout << "\n";
  // Notes go to standard error and leave the status at 0, apart from the summary on standard
  // output.
  for (const auto& n : suite.notes) std::cerr << "talvo-sample-suite: note: " << n << "\n";
  return 0;
}
