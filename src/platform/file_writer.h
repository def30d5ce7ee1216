#pragma once
// Files opened for writing. Every write-side step goes through here (or
// through file_moves.h, file_sync.h and folders.h), so the fault injector of
// faults.h reaches all of them; file_set.h places whole new files with them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/file_result.h"

namespace talvo::platform {

class FlushBehind;

enum class CreateMode {
  truncate,   // create, or empty an existing file
  exclusive,  // create; fail (EEXIST) when the name exists
  update,     // open an existing file to overwrite bytes in place (no create, no truncation)
  append,     // create when missing; every write goes to the end
};

// One file open for writing; closed (without a report) on destruction.
class FileWriter {
 public:
  static std::optional<FileWriter> create(std::string_view suite_path, CreateMode mode,
                                          FileOpResult* why = nullptr);
  static std::optional<FileWriter> create_host(const std::filesystem::path& host, CreateMode mode,
                                               FileOpResult* why = nullptr);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Writes all of `data` at the current offset.
  FileOpResult write(ByteSpan data);
  FileOpResult write(std::string_view text) { return write(as_bytes(text)); }
  // Moves the offset (no write step).
  FileOpResult seek(std::uint64_t offset);
  std::optional<std::uint64_t> tell() const;
  // Makes the written bytes durable.
  FileOpResult sync();
  // Asks the system to start writing the bytes written so far to the disk,
  // without waiting: a later sync (of this file or of the file system) then
  // has less to wait for. Large files do it by themselves as they are
  // written. Nothing where the host has no such call.
  void start_writeback();
  // Large files are also made durable behind the writing, a stretch at a
  // time, on a thread of their own (a step of kind sync each), so that the
  // sync at the end waits for the last stretch only: the disk's cache is
  // flushed of the rest while more is written. A failure there is the
  // failure of the file's sync, or of its close when it is not synced.
  static constexpr std::uint64_t kFlushBehindEvery = std::uint64_t{64} << 20;
  static bool flushes_behind();  // whether this host's files are flushed behind
  // Closes the file; a failure means the bytes may not all have reached it.
  FileOpResult close();
  bool is_open() const { return fd_ >= 0; }

 private:
  explicit FileWriter(int fd);
  // Waits for a flush behind under way; its failure, as an errno value (0: none).
  int stop_flushing();

  int fd_ = -1;
  std::uint64_t unwritten_ = 0;  // bytes written since the disk was last asked to take them
  std::uint64_t unflushed_ = 0;  // bytes written since the last flush behind was asked for
  std::unique_ptr<FlushBehind> flusher_;
};

// An output stream over a FileWriter, buffered; the first failure sticks and
// every later write is dropped.
class WriterStream : public std::ostream {
 public:
  explicit WriterStream(FileWriter& file);
  ~WriterStream() override;
  // Flushes the buffer; the first failure of any write so far.
  FileOpResult finish();

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(FileWriter& file);
    FileOpResult drain();
    FileOpResult failure;

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    FileWriter& file_;
    char buf_[1 << 16];
  };
  Buf buf_;
};

}  // namespace talvo::platform
