// The entry pipeline and the archive builder on top of it: order, the memory
// budget, failures and early stops.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <thread>

#include "study/archive_builder.h"
#include "study/entry_pipeline.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::study;

namespace {

platform::Bytes filled(std::size_t n, std::uint8_t v) { return platform::Bytes(n, v); }

}  // namespace

TEST(EntryPipeline, GivesEntriesInOrderWithinTheBudget) {
  constexpr std::size_t kJobs = 60;
  constexpr std::uint64_t kBudget = 1000;
  std::atomic<std::uint64_t> in_flight{0}, most{0};
  std::atomic<int> alone_over_budget{0};
  std::vector<EntryJob> jobs;
  for (std::size_t i = 0; i < kJobs; ++i) {
    // Costs from small to larger than the whole budget; uneven work so that
    // later jobs often finish first.
    const std::uint64_t cost = i % 7 == 3 ? 1500 : 50 + (i * 37) % 400;
    // Ordinary costs run from 50 to 449 and one job in seven costs 1500, so three workers could
    // pass the budget of 1000 if nothing held them back. The loop variables are captured by value
    // because the job runs after its round of the loop is over.
    jobs.push_back({cost, [&, i, cost] {
                      // The atomic addition returns the new total, this job included, so no other
                      // thread can slip in between adding and reading.
                      const auto now = in_flight += cost;
                      if (cost > kBudget && now != cost) ++alone_over_budget;
                      // Raises the maximum without a lock: a failed exchange reloads m, and the
                      // loop ends once the exchange succeeds or another thread has stored a larger
                      // total.
                      for (std::uint64_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
                      }
                      std::this_thread::sleep_for(std::chrono::microseconds((kJobs - i) * 20));
                      // Subtracted while the job still runs, so the count covers making only and
                      // not the time an entry waits for its release.
                      in_flight -= cost;
                      MadeEntry made;
                      // The size i + 1 differs for each job, which lets the reader below tell that
                      // wait(i) gave the entry of job i.
                      made.data =
                          deflate_bytes(filled(i + 1, static_cast<std::uint8_t>(i)), DeflateMode::stored);
                      return made;
                    }});
  }
  // Declared after the counters that the jobs capture by reference, so it is destroyed before
  // them.
  EntryPipeline pipeline(std::move(jobs), 3, kBudget);
  for (std::size_t i = 0; i < kJobs; ++i) {
    const MadeEntry& m = pipeline.wait(i);
    ASSERT_TRUE(m.data);
    EXPECT_EQ(m.data->size, i + 1);
    // The reference from wait is read only up to here; the release gives the entry's share of the
    // budget back.
    pipeline.release(i);
  }
  // Makers alone never exceed the budget, except a job larger than it, which runs alone.
  EXPECT_LE(most.load(), 1500u);
  // Complements the bound above: an oversized job starting beside others is counted here, while an
  // ordinary one starting beside it would lift the maximum to at least 1550.
  EXPECT_EQ(alone_over_budget.load(), 0);
}

TEST(EntryPipeline, StopsEarlyWithoutWaitingForTheRest) {
  std::atomic<int> made{0};
  std::vector<EntryJob> jobs;
  for (int i = 0; i < 1000; ++i)
    jobs.push_back({10, [&] {
                      ++made;
                      return MadeEntry{deflate_bytes(filled(64, 1), DeflateMode::stored), {}, 0, {}};
                    }});
  {
    // At 10 a job, a budget of 40 has room for four entries, and nothing here is released.
    EntryPipeline pipeline(std::move(jobs), 2, 40);
    ASSERT_TRUE(pipeline.wait(0).data);
  }  // unreleased entries hold the budget: the workers stop early
  // Read after the pipeline's scope has ended; the counter lives outside that scope because the
  // jobs refer to it.
  EXPECT_LT(made.load(), 1000);
}

TEST(ArchiveBuilder, WritesMadeEntriesAndReportsAFailedJob) {
  talvo::testing::TempDrives drives;
  const auto path = drives.root() / "a.zip";
  std::string error;
  {
    auto b = ArchiveBuilder::create(path, error);
    ASSERT_TRUE(b) << error;
    int reached = 0;
    ASSERT_TRUE(b->add(
        "empty", 1700000000, bytes_job({}, DeflateMode::compressed), [&] { ++reached; }, error));
    ASSERT_TRUE(
        b->add("text", 1700000000, bytes_job(filled(100000, 'x'), DeflateMode::compressed), nullptr, error));
    ASSERT_TRUE(
        b->add("stored", 1700000000, bytes_job(filled(200000, 7), DeflateMode::stored), nullptr, error));
    auto closed = b->close(2, 1 << 20);
    ASSERT_TRUE(closed) << closed.error;
    EXPECT_EQ(reached, 1);
  }
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_TRUE(z);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "text", 0, &st), 0);
  EXPECT_EQ(st.size, 100000u);
  EXPECT_LT(st.comp_size, 1000u);  // compressed for real
  ASSERT_EQ(zip_stat(z, "stored", 0, &st), 0);
  // The method is still deflate: the mode only chooses stored blocks inside the stream. Such a
  // block holds at most 65,535 bytes, so 200,000 bytes need four or more, and their heads make the
  // entry larger than its content.
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_GT(st.comp_size, 200000u);  // stored deflate blocks
  ASSERT_EQ(zip_stat(z, "empty", 0, &st), 0);
  EXPECT_EQ(st.size, 0u);
  zip_discard(z);

  const auto other = drives.root() / "b.zip";
  auto b = ArchiveBuilder::create(other, error);
  ASSERT_TRUE(b) << error;
  ASSERT_TRUE(b->add("fine", 0, bytes_job(filled(10, 1), DeflateMode::stored), nullptr, error));
  // The good entry before this one shows that a single failed job is enough to fail the whole
  // close.
  ASSERT_TRUE(b->add("bad", 0,
                     {1,
                      [] {
                        return MadeEntry{std::nullopt, "the source vanished", 0, {}};
                      }},
                     nullptr, error));
  auto closed = b->close(2, 1 << 20);
  EXPECT_FALSE(closed);
  EXPECT_EQ(closed.error, "the source vanished");
  // The builder has to be gone before the check: the unfinished archive must not outlive it on
  // disk.
  b.reset();
  EXPECT_FALSE(std::filesystem::exists(other));
}

// A maker that throws fails its own entry; the others are made as usual.
TEST(EntryPipeline, AMakerThatThrowsFailsItsEntryOnly) {
  std::vector<EntryJob> jobs;
  for (int i = 0; i < 6; ++i)
    jobs.push_back({10, [i] {
                      // An exception that left a worker thread would end the process, so reaching
                      // the checks at all shows that it was caught. This type gets a fixed text,
                      // the runtime_error below keeps its own.
                      if (i == 2) throw std::bad_alloc();
                      if (i == 4) throw std::runtime_error("broken");
                      MadeEntry made;
                      made.bytes = filled(static_cast<std::size_t>(i) + 1, 1);
                      return made;
                    }});
  // Six jobs of 10 fit into 100 together, so the budget plays no part here.
  EntryPipeline pipeline(std::move(jobs), 2, 100);
  for (std::size_t i = 0; i < 6; ++i) {
    const MadeEntry& m = pipeline.wait(i);
    if (i == 2)
      EXPECT_EQ(m.error, "not enough memory");
    else if (i == 4)
      EXPECT_EQ(m.error, "broken");
    else
      EXPECT_EQ(m.bytes.size(), i + 1);
    pipeline.release(i);
  }
}
