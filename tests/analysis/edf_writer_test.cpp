// The EDF+ writer's texts and numbers (on every system; the whole files are
// compared with EDFlib's where the build has it).
#include "analysis/edf_writer.h"

#include <gtest/gtest.h>

#include "analysis/edf_text.h"

namespace talvo::analysis {
namespace {

using namespace std::string_literals;

// The limit counts UTF-8 bytes, not letters: "abc\xe9" is four Latin-1 bytes but five in UTF-8, so
// a limit of 4 leaves "abc".
TEST(EdfText, AnnotationTextsBecomeUtf8AndAreCutOnACharacterBoundary) {
  struct Row {
    std::string latin1;
    std::size_t limit;
    std::string utf8;
  };
  // Each control character becomes one blank, 0x14 and 0x15 among them, since these are separators
  // in an EDF+ annotation and would break it up. The literals are split because a hex escape takes
  // in every hex digit that follows, as the b after \x14.
  const Row rows[] = {
      {"Ruhe \xe4 mit Tab\tund Zeile\r\n", 40, "Ruhe \xc3\xa4 mit Tab und Zeile  "},
      {"O1 \xe9", 40, "O1 \xc3\xa9"},
      // The limit falls inside the two bytes of an \xe9: the letter goes
      // whole, nothing before it.
      {"abc\xe9", 4, "abc"},
      {"abc\xe9", 5, "abc\xc3\xa9"},
      {"\xe4\xe4\xe4", 5, "\xc3\xa4\xc3\xa4"},
      {"a\x14"
       "b\x15"
       "c\x7f\x85",
       40, "a b c  "},
      {"", 40, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(utf8_prefix(utf8_text(r.latin1), r.limit), r.utf8) << r.latin1;
}

TEST(EdfText, HeaderTextsArePrintableAscii) {
  // One character comes out for each that goes in: accented letters lose their accent, a control
  // character becomes a blank and a sign with no ASCII likeness, as \xa7, a point.
  EXPECT_EQ(ascii_text("M\xfcller \xc9mile \xdf \xb5V"), "Muller Emile s uV");
  EXPECT_EQ(ascii_text("a\tb\x7f\xa7"), "a b .");
}

TEST(EdfWriter, NumbersAreRoundedToWhatEightCharactersHold) {
  // Sign and point count among the eight characters: -2262.30272 has room for two decimals,
  // 2262.23368 for three. Numbers that fit are written short, as 1.25, while rounded ones keep
  // their zeros, as 1.000000. A result of zero carries no minus.
  const std::pair<double, const char*> rows[] = {{-2262.30272, "-2262.30"},
                                                 {2262.23368, "2262.234"},
                                                 {-16384, "-16384"},
                                                 {16383.5, "16383.5"},
                                                 {4095.875, "4095.875"},
                                                 {9999999, "9999999"},
                                                 {-9999999, "-9999999"},
                                                 {-0.5, "-0.5"},
                                                 {1e-7, "0.000000"},
                                                 {-1e-9, "0.00000"},
                                                 {1.25, "1.25"},
                                                 {-0.0, "0"},
                                                 {0.99999999999, "1.000000"},
                                                 {2212194.53, "2212195"},
                                                 {5.2213266476463227, "5.221327"},
                                                 // A scale of 0.3052: cut, the minimum was 0.09 off.
                                                 {-32768 * 0.3052, "-10000.8"},
                                                 {32767 * 0.3052, "10000.49"},
                                                 // A scale of 3.1: no trailing point.
                                                 {-32768 * 3.1, "-101581"},
                                                 {32767 * 3.1, "101577.7"}};
  for (const auto& [v, text] : rows) EXPECT_EQ(edf_number(v), text) << v;
}

// Note onsets count 0.1 ms, so 31250 is written +3.1250, while record durations count 10 µs, so
// 99600 is 0.996 s.
TEST(EdfWriter, AnnotationSignalsHoldTheRecordTimeAndOneNoteEach) {
  EdfHeader h;
  const EdfNote all[] = {{0, "a"}, {31250, "bb"}, {60000000, "c"}};
  struct Row {
    std::int64_t duration;
    std::int64_t record;
    std::string start;  // the first bytes of the two annotation signals
  };
  // Records of a whole second have their time written as a whole number, others with seven
  // decimals. The s suffix keeps the zero bytes inside the expected strings.
  const Row rows[] = {
      {100000, 0,
       "+0\x14\x14\0+0\x14"
       "a\x14\0"s},
      {99600, 0,
       "+0.0000000\x14\x14\0+0\x14"
       "a\x14\0"s},
      {99600, 1,
       "+0.9960000\x14\x14\0+6000\x14"
       "c\x14\0"s},
  };
  for (const auto& r : rows) {
    h.duration_units = r.duration;
    std::string out;
    // Two signals with one note each take two notes a record, so record 1 begins at note 2. Only
    // "c" is left there, and first() may not ask for more than the span has, hence the min below.
    const auto notes = std::span(all).subspan(static_cast<std::size_t>(2 * r.record));
    append_annotation_signals(out, h, {2, kAnnotationBytes, 1}, record_time_of(r.duration, r.record),
                              notes.first(std::min<std::size_t>(2, notes.size())));
    // The signals have a fixed size however little text they hold, so the second one starts at
    // kAnnotationBytes.
    ASSERT_EQ(out.size(), 2u * kAnnotationBytes);
    EXPECT_EQ(out.substr(0, r.start.size()), r.start) << r.duration << " " << r.record;
    const std::string second = out.substr(kAnnotationBytes, 12);
    // In record 0 the second signal holds "bb" alone, 11 bytes with no record time before it.
    // Record 1 has no second note, so its signal starts with a zero byte.
    EXPECT_EQ(second.substr(0, r.record == 0 ? 11 : 1), r.record == 0 ? "+3.1250\x14"
                                                                        "bb\x14"s
                                                                      : "\0"s);
  }
}

// One annotation signal holds all of a record's annotations, one after the
// other, as many and as long as they are, padded with zero bytes.
TEST(EdfWriter, OneAnnotationSignalHoldsManyNotesOfAnyLength) {
  EdfHeader h;
  const std::string long_text(350, 'x');
  const EdfNote notes[] = {{0, "a"}, {5, long_text}, {10000, "c"}};
  const std::int64_t third = record_time_of(h.duration_units, 3);
  // The exact size is 377 bytes: 5 for the record's time, 6 for "a", 360 for the long text and 6
  // for "c". The two bytes added below must come out as zeros after the last note's own closing
  // zero.
  std::size_t need = record_time_bytes(h.duration_units, third);
  for (const auto& n : notes) need += note_bytes(n);
  std::string out;
  append_annotation_signals(out, h, {1, static_cast<int>(need + 2), 3}, third, notes);
  EXPECT_EQ(out,
            "+3\x14\x14\0+0\x14"s + "a\x14\0+0.0005\x14"s + long_text + "\x14\0+1\x14"s + "c\x14\0\0\0"s);
}

}  // namespace
}  // namespace talvo::analysis
