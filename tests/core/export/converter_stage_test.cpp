/*
 * Exercises the last stage of an export, which takes finished PDFs from a channel, converts each
 * one, adds a cut layer where the job asks for it and writes the file. The channel has no buffer,
 * so producer and stage run on separate threads and meet at each job. Closing the sender ends the
 * stage normally. A failure ends it early and drops the receiver, which the producer notices when
 * its next send returns false.
 */
#include "core/export/converter_stage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/pdf/pdf.hpp"
#include "tests/support/pdf_tools.hpp"

namespace tq::output {
namespace {

using output::testing::ScratchDir;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

/// Runs the stage on its own thread over the jobs; returns the stage's result and which sends
/// were taken.
std::pair<std::expected<void, ExportError>, std::vector<bool>> run_stage(std::vector<ConverterJob> jobs,
                                                                         const ExportConverter& converter) {
  // The calling thread plays the producer. The stage needs a thread of its own, because a send
  // blocks until the job is taken.
  auto [sender, receiver] = make_converter_channel();
  std::expected<void, ExportError> result;
  // The receiver moves into the stage, so it goes away when the stage returns; that is what makes
  // later sends fail instead of waiting forever.
  std::thread stage([&, rx = std::move(receiver)]() mutable { result = run_converter_stage(std::move(rx), converter); });
  std::vector<bool> taken;
  for (auto& job : jobs) taken.push_back(sender.send(std::move(job)));
  // Closing has to come before the join: the stage waits for another job until the channel ends,
  // so the join would never return.
  sender.close();
  // The stage's thread writes the result, which may be read only after this join.
  stage.join();
  return {std::move(result), taken};
}

TEST(ConverterChannel, SendWaitsUntilTheJobIsTaken) {
  auto [sender, receiver] = make_converter_channel();
  std::atomic<bool> sent{false};
  // The sender belongs to the thread's function and is destroyed with it, which ends the channel
  // without a call to close.
  std::thread producer([&, tx = std::move(sender)]() mutable {
    tx.send(ConverterJob{"a", {}, std::nullopt});
    sent = true;
  });
  // Gives a buffered send time to return and set the flag. A slow machine cannot make the check
  // fail, since the flag stays false until the job is received.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());  // nobody has taken it yet: zero capacity
  const auto job = receiver.receive();
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->path, "a");
  producer.join();
  EXPECT_TRUE(sent.load());
  EXPECT_FALSE(receiver.receive().has_value());  // the sender is gone: end of channel
}

TEST(ConverterChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_converter_channel();
  // With no one left to take the job, send reports false at once and does not block.
  receiver.close();
  EXPECT_FALSE(sender.send(ConverterJob{}));
}

TEST(ConverterStage, ConvertsAddsTheCutLayerAndWrites) {
  ScratchDir dir;
  // a real one-page PDF for the job with a cut layer; the converter passes bytes through
  pdf::Document doc;
  const pdf::Ref tree = doc.reserve();
  const pdf::Ref page = doc.add(pdf::Dict{{{"Type", pdf::name("Page")}, {"Parent", tree},
                                           {"MediaBox", pdf::Array{0, 0, 100, 100}}}});
  doc.set(tree, pdf::Dict{{{"Type", pdf::name("Pages")}, {"Kids", pdf::Array{page}}, {"Count", 1}}});
  doc.trailer.set("Root", doc.add(pdf::Dict{{{"Type", pdf::name("Catalog")}, {"Pages", tree}}}));
  const auto pdf_bytes = *pdf::save(doc);

  std::vector<ConverterJob> jobs;
  // These bytes are not a PDF. Without a cut layer the stage does not parse what the converter
  // returns, so they reach the file unchanged.
  jobs.push_back({dir.file("a.pdf").string(), bytes_of("first"), std::nullopt});
  jobs.push_back({dir.file("b.pdf").string(), pdf_bytes,
                  CutLayer{"CutContour", {CutPath{{{0, 0}, {1000, 0}, {1000, 1000}}}}, 35278}});
  // The converter counts on the stage's thread, but that thread has been joined before the count
  // is read, so a plain int is enough.
  int calls = 0;
  const auto [result, taken] = run_stage(std::move(jobs), [&](const std::vector<std::uint8_t>& in) {
    ++calls;
    return std::expected<std::vector<std::uint8_t>, std::string>(in);
  });
  ASSERT_TRUE(result.has_value()) << export_error_message(result.error());
  EXPECT_EQ(taken, (std::vector<bool>{true, true}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(output::testing::read_bytes(dir.file("a.pdf")), bytes_of("first"));
  const auto layered = output::testing::read_bytes(dir.file("b.pdf"));
  EXPECT_EQ(output::testing::qpdf_check(layered), "");
  EXPECT_NE(std::string(layered.begin(), layered.end()).find("/CSCut"), std::string::npos);
}

TEST(ConverterStage, FirstFailureEndsTheStage) {
  ScratchDir dir;
  // Each job carries its own name as its bytes, so the converter can tell which one to fail.
  const auto job = [&](const char* name) { return ConverterJob{dir.file(name).string(), bytes_of(name), std::nullopt}; };
  const auto [result, taken] = run_stage({job("1.pdf"), job("2.pdf"), job("3.pdf")},
                                         [](const std::vector<std::uint8_t>& in)
                                             -> std::expected<std::vector<std::uint8_t>, std::string> {
                                           if (in == bytes_of("2.pdf")) return std::unexpected("gs exploded");
                                           return in;
                                         });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(export_error_message(result.error()), "write failed: gs exploded");
  // The second send succeeds because the job was taken before its conversion failed. The third
  // finds the receiver gone.
  EXPECT_EQ(taken, (std::vector<bool>{true, true, false}));
  // Files written before the failure stay in place; nothing is rolled back.
  EXPECT_TRUE(std::filesystem::exists(dir.file("1.pdf")));
  // Conversion comes before writing, so the failed job leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("2.pdf")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("3.pdf")));
}

TEST(ConverterStage, ThrowingConverterCutLayerAndWriteFailures) {
  ScratchDir dir;
  const ExportConverter pass = [](const std::vector<std::uint8_t>& in) {
    return std::expected<std::vector<std::uint8_t>, std::string>(in);
  };
  {
    // The exception is caught inside the stage and becomes an ordinary error. If it left the
    // thread's function, the whole process would terminate.
    const auto [result, taken] = run_stage({ConverterJob{dir.file("x.pdf").string(), {}, std::nullopt}},
                                           [](const std::vector<std::uint8_t>&)
                                               -> std::expected<std::vector<std::uint8_t>, std::string> {
                                             throw std::runtime_error("boom");
                                           });
    ASSERT_FALSE(result.has_value());
    // The exception's own text is not passed on; the message is fixed.
    EXPECT_EQ(export_error_message(result.error()), "write failed: converter stage panicked");
  }
  {
    // The converter succeeds here and the cut layer fails on the unreadable bytes. Its message is
    // nested behind the stage's own prefix, and since the layer is added before writing, no file
    // appears.
    const auto [result, taken] =
        run_stage({ConverterJob{dir.file("y.pdf").string(), bytes_of("not a pdf"), CutLayer{"C", {}, 1000}}}, pass);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(export_error_message(result.error()).rfind("write failed: PDF write failed: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("y.pdf")));
  }
  {
    // The stage does not create missing directories, and the system's error text ends up in the
    // message.
    const auto [result, taken] =
        run_stage({ConverterJob{dir.file("missing/z.pdf").string(), bytes_of("z"), std::nullopt}}, pass);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(export_error_message(result.error()), "write failed: No such file or directory");
  }
  {
    // The first receive already finds the channel closed, which counts as success.
    const auto [result, taken] = run_stage({}, pass);  // no sheets: the stage simply ends
    EXPECT_TRUE(result.has_value());
  }
}

}  // namespace
}  // namespace tq::output
