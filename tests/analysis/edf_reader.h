/*
 * Opens the file once in the constructor and keeps EDFlib's handle until destruction. The
 * accessors work from the header struct that the open fills, so ok() has to be checked before
 * them. The sample readers rewind their signal first, which lets a test read the same signal
 * again, or in another order, and still start at its first sample.
 */
#pragma once
// An EDF+ file read back with EDFlib's reader (a reader we did not write).
#include <edflib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace talvo::testing {

class EdfReader {
 public:
  explicit EdfReader(const std::filesystem::path& path) : hdr_(std::make_unique<edf_hdr_struct>()) {
    ok_ = edfopen_file_readonly(path.string().c_str(), hdr_.get(), EDFLIB_READ_ALL_ANNOTATIONS) == 0;
  }
  ~EdfReader() {
    if (ok_) edfclose_file(hdr_->handle);
  }
  // The destructor closes the handle, so one object must own it. Deleting the copies also rules
  // out implicit moves, which would leave ok_ true beside an empty hdr_.
  EdfReader(const EdfReader&) = delete;
  EdfReader& operator=(const EdfReader&) = delete;

  bool ok() const { return ok_; }
  const edf_hdr_struct& hdr() const { return *hdr_; }
  const edf_param_struct& signal(int k) const { return hdr_->signalparam[k]; }
  // Header texts as EDFlib gives them are filled with blanks.
  static std::string trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string label(int k) const { return trimmed(signal(k).label); }
  std::string unit(int k) const { return trimmed(signal(k).physdimension); }
  // Samples per record over the record's length in seconds: 249 samples in a record of 0.996 s
  // give 250 Hz.
  double rate(int k) const {
    return static_cast<double>(signal(k).smp_in_datarecord) * EDFLIB_TIME_DIMENSION /
           static_cast<double>(hdr_->datarecord_duration);
  }
  // A failed read gives an empty vector, and a short one is cut to the samples read, so no zero
  // filling passes for data.
  std::vector<double> physical(int k) const {
    std::vector<double> v(static_cast<std::size_t>(signal(k).smp_in_file));
    edfrewind(hdr_->handle, k);
    const int n = edfread_physical_samples(hdr_->handle, k, static_cast<int>(v.size()), v.data());
    v.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return v;
  }
  std::vector<int> digital(int k) const {
    std::vector<int> v(static_cast<std::size_t>(signal(k).smp_in_file));
    edfrewind(hdr_->handle, k);
    const int n = edfread_digital_samples(hdr_->handle, k, static_cast<int>(v.size()), v.data());
    v.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return v;
  }
  struct Note {
    double onset;
    std::string text;
  };
  // Onsets become seconds. An annotation EDFlib cannot give is skipped, so the result can be
  // shorter than annotations_in_file.
  std::vector<Note> annotations() const {
    std::vector<Note> out;
    for (long long i = 0; i < hdr_->annotations_in_file; ++i) {
      edf_annotation_struct a{};
      if (edf_get_annotation(hdr_->handle, static_cast<int>(i), &a) == 0)
        out.push_back({static_cast<double>(a.onset) / EDFLIB_TIME_DIMENSION, a.annotation});
    }
    return out;
  }

 private:
  std::unique_ptr<edf_hdr_struct> hdr_;
  bool ok_ = false;
};

}  // namespace talvo::testing
