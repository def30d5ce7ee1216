#include "edf_cases.h"

#include <cmath>

namespace talvo::testing {

using namespace talvo::samples;

std::vector<std::int16_t> test_samples(std::size_t n, int seed) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>((i * 2654435761u + seed * 40503u) >> 7);
  if (n > 2) {
    v[0] = 32767;
    v[1] = -32768;
    v[2] = 0;
  }
  return v;
}

namespace {

// `samples` per channel in blocks of up to 256.
RawChannelPlan channel(std::size_t samples, int seed, double sf = 0.06904, std::uint8_t subset = 1,
                       std::uint8_t typecode = 1) {
  RawChannelPlan c;
  c.typecode = typecode;
  c.subset = subset;
  c.scalefactor = sf;
  c.id = 4242;
  const auto v = test_samples(samples, seed);
  for (std::size_t at = 0; at < v.size(); at += 256)
    c.blocks.push_back(sample_block(std::span(v).subspan(at, std::min<std::size_t>(256, v.size() - at))));
  return c;
}

// `channels` channels of `blocks` blocks of 256 samples, laid out
// round-robin as a recording writes them.
RawFilePlan interleaved(unsigned channels, unsigned blocks) {
  RawFilePlan s;
  s.version = 110;
  s.interleave = true;
  for (unsigned k = 0; k < channels; ++k) {
    RawChannelPlan c;
    c.typecode = 1;
    c.scalefactor = 0.06904;
    c.id = 4242;
    const auto v = test_samples(256 * blocks, static_cast<int>(k) + 40);
    for (unsigned b = 0; b < blocks; ++b)
      c.blocks.push_back(sample_block(std::span(v).subspan(256 * b, 256)));
    s.channels.push_back(c);
  }
  return s;
}

RawControlBlockPlan start_block(unsigned sites) {
  static constexpr const char* kSites[] = {"C3-A1", "C4-A2", "P3-A1", "P4-A2"};
  RawControlBlockPlan b;
  for (unsigned k = 0; k < sites && k < 4; ++k) b.entries.push_back(site_entry(k, 0, kSites[k]));
  b.entries.push_back(event_entry(0, 0, "Session start"));
  return b;
}

}  // namespace

RawImage EdfCase::image() const {
  RawImage img = build_raw(spec);
  if (damage) damage(img);
  return img;
}

std::vector<EdfCase> edf_cases() {
  std::vector<EdfCase> cases;
  {
    // Version 104: no extra header; 800 samples leave the last record partial.
    RawFilePlan s;
    s.version = 104;
    s.formatstring = "CCIRI";
    s.channels = {channel(800, 1), channel(800, 2, 0.5)};
    s.control = {start_block(2)};
    s.control[0].entries.push_back(event_entry(17, 512));  // Pause at 2 s
    cases.push_back({"v104_2ch",
                     s,
                     {"C3-A1", "C4-A2"},
                     {{0, "Set: Session start"}, {2, "Pause"}, {3.125, "End of data"}}});
  }
  {
    RawFilePlan s;
    s.version = 106;
    s.formatstring = "CCIRI";
    s.bsex = 'F';
    s.channels = {channel(1024, 3), channel(1024, 4, 0.125)};
    s.control = {start_block(2), {{event_entry(19, 640, "Baseline run"), event_entry(1, 700)}}};
    cases.push_back({"v106_2ch",
                     s,
                     {"C3-A1", "C4-A2"},
                     {{0, "Set: Session start"}, {2.5, "Userm: Baseline run"}, {2.7344, "Key"}}});
  }
  {
    // Build 422p: the typecode-1 channels read divided by 8.
    RawFilePlan s;
    s.version = 108;
    s.filler = "PB=422p build";
    s.clockrate = 250;
    s.channels = {channel(750, 5), channel(750, 6, 0.06904, 1, 1), channel(750, 7, 1.0, 1, 2),
                  channel(750, 8, -0.25, 1, 2)};
    s.control = {start_block(4), {{dc_entry(2, 125, 2.5), event_entry(20, 740)}}};
    cases.push_back({"v108_4ch_422p",
                     s,
                     {"C3-A1", "C4-A2", "P3-A1", "P4-A2"},
                     {{0, "Set: Session start"}, {0.5, "DC Ch3: 2.5"}, {2.96, "Quit"}}});
  }
  {
    // 16 channels, the second at half rate; a site change after the start.
    RawFilePlan s;
    s.version = 110;
    s.channels.clear();
    for (int k = 0; k < 16; ++k)
      s.channels.push_back(channel(k == 1 ? 640 : 1280, 10 + k, 0.06904 * (k + 1), k == 1 ? 2 : 1));
    // And every other kind of control entry: threshold, scale, mode, stage,
    // frequency bands, and one of a group without a name.
    s.control = {
        start_block(4),
        {{site_entry(1, 768, "C4-A1"), event_entry(18, 1024),
          text_entry(action_word(15, 0, 0), 1100, "Eyes closed"),
          text_entry(action_word(6, 0, 0), 1120, "12.5"), text_entry(action_word(1, 0, 1), 1136, "50"),
          text_entry(action_word(2, 0, 0), 1152, "up"), text_entry(action_word(5, 0, 2), 1168, "2"),
          text_entry(action_word(7, 0, 1), 1184, "8"), text_entry(action_word(8, 0, 1), 1200, "12"),
          text_entry(action_word(11, 2, 3), 1216, "")}}};
    std::vector<std::string> labels = {"C3-A1", "C4-A2", "P3-A1", "P4-A2"};
    for (int k = 5; k <= 16; ++k) labels.push_back("Ch" + std::to_string(k));
    cases.push_back({"v110_16ch",
                     s,
                     labels,
                     {{0, "Set: Session start"},
                      {3, "Site Ch2: C4-A1"},
                      {4, "User"},
                      {4.2969, "Set: Eyes closed"},
                      {4.375, "Thresh Set Ch1: 12.5"},
                      {4.4375, "Scale Set Ch2: 50"},
                      {4.5, "Mode Set Ch1: up"},
                      {4.5625, "Stage Set Ch3: 2"},
                      {4.625, "LoFr Set Ch2: 8"},
                      {4.6875, "HiFr Set Ch2: 12"},
                      {4.75, "undef Misc Ch4"}}});
  }
  {
    // The suite's Latin-1 texts: UTF-8 in annotations, ASCII in labels.
    RawFilePlan s;
    s.version = 110;
    s.channels = {channel(512, 30), channel(512, 31)};
    s.control = {{{site_entry(0, 0, "O1 \xe9"), event_entry(0, 0, "Ruhe \xe4 mit Tab\tund Zeile"),
                   site_entry(0, 256, "O2 \xe9")}}};
    cases.push_back({"v110_latin1",
                     s,
                     {"O1 e", "Ch2"},
                     {{0, "Set: Ruhe \xc3\xa4 mit Tab und Zeile"}, {1, "Site Ch1: O2 \xc3\xa9"}}});
  }
  return cases;
}

std::vector<EdfCase> edf_limit_cases() {
  std::vector<EdfCase> cases;
  {
    // The last byte gone: the last channel's last block is not whole.
    EdfCase c{"cut_one_byte", interleaved(4, 3), {"Ch1", "Ch2", "Ch3", "Ch4"}, {{2, "End of data Ch4"}}};
    c.damage = [](RawImage& img) { img.truncate(img.bytes.size() - 1); };
    c.kept = {768, 768, 768, 512};
    c.warnings = {"each channel is kept to its last whole block (Ch1 3 s, Ch2 3 s, Ch3 3 s, Ch4 2 s)"};
    cases.push_back(c);
  }
  {
    // 5% gone: three channels end a block early. Their ends are named by
    // their labels as the header has them ("P3 e" for the site "P3 \xe9");
    // a site of blanks gives the plain label.
    EdfCase c{"cut_five_percent", interleaved(4, 10), {"C3-A1", "C4-A2", "P3 e", "Ch4"}, {}};
    c.spec.control = {{{site_entry(0, 0, "C3-A1"), site_entry(1, 0, "C4-A2"), site_entry(2, 0, "P3 \xe9"),
                        site_entry(3, 0, "    ")}}};
    c.annotations = {{9, "End of data C4-A2"}, {9, "End of data P3 e"}, {9, "End of data Ch4"}};
    c.damage = [](RawImage& img) { img.truncate(img.bytes.size() - img.bytes.size() / 20); };
    c.kept = {2560, 2304, 2304, 2304};
    c.warnings = {"(C3-A1 10 s, C4-A2 9 s, P3 e 9 s, Ch4 9 s)"};
    cases.push_back(c);
  }
  {
    // The third of three control blocks leads past the end of the file:
    // every entry before keeps its annotation, and the sites name channels.
    EdfCase c{"control_chain_leads_out",
              interleaved(2, 2),
              {"C3-A1", "C4-A2"},
              {{0, "Set: Start"}, {1, "Pause"}, {1.1719, "User"}}};
    c.spec.control = {{{site_entry(0, 0, "C3-A1"), site_entry(1, 0, "C4-A2"), event_entry(0, 0, "Start")}},
                      {{event_entry(17, 256)}},
                      {{event_entry(18, 300)}}};
    c.damage = [](RawImage& img) { img.set_u32(img.control[2] + 4, 1u << 30); };
    c.warnings = {"the control blocks are damaged after 5 entries"};
    cases.push_back(c);
  }
  {
    // One record, a comment of 350 characters and 200 events: every text
    // whole and every event kept.
    EdfCase c{"long_and_many_annotations", interleaved(2, 1), {"Ch1", "Ch2"}, {}};
    std::string comment;
    while (comment.size() < 350) comment += "Eyes closed, then open; caf\xe9 noise. ";
    comment.resize(350);
    RawControlBlockPlan b;
    b.entries.push_back(event_entry(0, 3, comment));
    std::string utf8;  // the comment's one letter beyond ASCII is \xe9
    for (char ch : comment) utf8 += ch == '\xe9' ? std::string("\xc3\xa9") : std::string(1, ch);
    c.annotations.push_back({3.0 / 256, "Set: " + utf8});
    for (unsigned i = 0; i < 200; ++i) {
      b.entries.push_back(event_entry(1, 4 + i));
      c.annotations.push_back({std::round((4.0 + i) / 256 * 10000) / 10000, "Key"});
    }
    c.spec.control = {b};
    cases.push_back(c);
  }
  {
    // Block stamps in seconds that leave 3 s out after the second record:
    // EDF+D, the records after the gap at their time (MNE joins the records
    // and gives the annotations at their time).
    EdfCase c{
        "stamped_gap", interleaved(2, 4), {"Ch1", "Ch2"}, {{1.5, "Key"}, {2, "Gap: 3 s"}, {6.5, "Pause"}}};
    c.spec.control = {{{event_entry(1, 384), event_entry(17, 1664)}}};
    for (auto& ch : c.spec.channels)
      for (std::size_t b = 0; b < ch.blocks.size(); ++b) ch.blocks[b].timestamp = b < 2 ? b : b + 3;
    c.edflib_reads = false;  // EDFlib's reader refuses EDF+D files
    c.warnings = {"a gap of 3 s; the records after it stand at their time (EDF+D)"};
    cases.push_back(c);
  }
  {
    // 2090-06-07 12:34:56: the header's date reads 07.06.yy.
    EdfCase c{"after_2084", interleaved(2, 2), {"Ch1", "Ch2"}, {}};
    c.spec.datecode = 763150;
    c.spec.timecode = 45296;
    c.start = "2090-06-07T12:34:56";
    c.edflib_reads = false;
    cases.push_back(c);
  }
  {
    // Ranges that 8 characters hold only rounded: -10000.79 and 10000.49
    // for 0.3052, -101580.8 and 101577.7 for 3.1.
    EdfCase c{"ranges_rounded", interleaved(2, 2), {"Ch1", "Ch2"}, {}};
    c.spec.channels[0].scalefactor = 0.3052;
    c.spec.channels[1].scalefactor = 3.1;
    c.tolerance = 0.1;  // cut, the ends were 0.31 and 0.26 of a step off
    cases.push_back(c);
  }
  {
    // A blank client code and a format text that needs the recording
    // field's last characters.
    EdfCase c{"blank_code_long_format", interleaved(2, 2), {"Ch1", "Ch2"}, {}};
    c.spec.clientcode = "    ";
    c.spec.formatstring = "CCCCIRI-ABCDEFGH";
    c.patient_code = "";  // X, which EDFlib's reader gives as empty
    c.recording_additional = "RAW 110 CCCCIRI-ABCDEFGH";
    cases.push_back(c);
  }
  return cases;
}

}  // namespace talvo::testing
