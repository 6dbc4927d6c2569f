// qel-record end to end against private kernel hosts: each format read back, volts at every
// gain, the actual rate, losses with their positions, signals, a full disk, a closed pipe,
// the progress line, and every refusal with its message.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "h5_file.h"
#include "host_launcher.h"
#include "qelacq.h"
#include "recorder_run.h"

namespace rectest {
namespace {

using std::chrono::milliseconds;

// Runs the qel-record program against a private kernel host and checks its exit status, its
// messages and the files it leaves. The fixture starts the host with the cards and inputs a test
// asks for and owns a temporary directory for the output. record() runs the program to its end,
// while Recorder and PtySession let a test act during the run, such as sending a signal or closing
// the pipe. The output is then read back by readH5(), readCsv() or slurp(), and checkRamp()
// compares the samples with the ramp fed to channel 0.
constexpr uint16_t kRampStep = 8;
// The 20 V span over 65536 codes, times 8 codes a step, is about 2.44 mV.
constexpr double kStepV = 20.0 / 65536 * 8;  // one converter step at gain 1

// Holds one host and one directory per test. start() must have succeeded before env() or path() is
// used, since env() dereferences the host.
class Record : public ::testing::Test {
 protected:
  // Returns false instead of asserting, because a fatal assertion here would only leave this
  // function; the tests wrap the call in ASSERT_TRUE to stop.
  bool start(const std::vector<std::string>& hostOptions) {
    host_ = std::make_unique<qeltest::HostLauncher>(hostOptions);
    if (!host_->ready()) {
      ADD_FAILURE() << "the private kernel host did not start";
      return false;
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array. dir_ is set
    // only once the directory exists.
    char tmpl[] = "/tmp/qel-record-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    return true;
  }
  // The host goes before the directory is removed. An empty dir_ means that start() made no
  // directory, so there is nothing to delete.
  void TearDown() override {
    host_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  qeltest::Env env() const { return host_->env(); }

  std::unique_ptr<qeltest::HostLauncher> host_;
  std::string dir_;
};

// A file that cannot be opened gives an empty string, the same as an empty file; callers that care
// check the size or the existence.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Rows of a CSV file: the "#" lines, the header, and the numbers.
struct Csv {
  std::vector<std::string> comments;
  std::string header;
  std::vector<std::vector<double>> rows;
};

// The first line without a "#" is the header and each later one is a row of numbers. A cell that
// is not a number makes stod throw, which fails the test. Rows may differ in length, so callers
// check the cell count to find a torn row.
Csv readCsv(const std::string& text) {
  Csv c;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      c.comments.push_back(line);
    } else if (c.header.empty()) {
      c.header = line;
    } else {
      std::vector<double> row;
      std::istringstream cells(line);
      std::string cell;
      while (std::getline(cells, cell, ',')) row.push_back(std::stod(cell));
      c.rows.push_back(row);
    }
  }
  return c;
}

// Checks that channel 0 of each frame carries the ramp at the frame's place on the time line
// (row r is frame r plus the gaps before it); the number of frames checked. A gap's length is
// measured with the host's clock across a restart of the input, so the frames after a gap may
// sit one place off, the same for all of them until the next gap.
size_t checkRamp(const std::vector<int16_t>& ai, size_t channels, const std::vector<std::pair<uint64_t, uint64_t>>& gaps) {
  // No samples count as zero frames checked, so a caller that expects some still fails.
  if (ai.empty()) return 0;
  // The unsigned cast lets the ramp run on through the negative codes: the 65536 codes in steps of
  // 8 give places 0 to 8191.
  const uint32_t ramp0 = static_cast<uint16_t>(ai[0]) / kRampStep;
  size_t g = 0;
  uint64_t skipped = 0;
  int64_t offset = 0;  // of the current stretch between gaps
  // Rounds down, so samples of an incomplete last frame are not looked at.
  const size_t frames = ai.size() / channels;
  for (size_t r = 0; r < frames; ++r) {
    bool afterGap = false;
    // Gap positions lie on the time line, so skipped frames count in the comparison. With gaps
    // (10, 5) and (20, 3), row 10 becomes frame 15; row 15 would be frame 20, which the second gap
    // moves to 23. The loop also takes gaps that follow each other directly.
    while (g < gaps.size() && gaps[g].first <= r + skipped) {
      skipped += gaps[g++].second;
      afterGap = true;
    }
    const uint32_t ramp = static_cast<uint16_t>(ai[r * channels]) / kRampStep;
    // Both places are taken modulo 8192 because the ramp wraps. From a start of 8190, a ramp value
    // of 2 is step 4; the unsigned subtraction may wrap too, which does no harm as 8192 divides
    // its range.
    const auto step = static_cast<int64_t>((ramp - ramp0) % 8192);
    const auto frame = static_cast<int64_t>((r + skipped) % 8192);
    // Only a gap may change the offset; between gaps a lost or doubled frame shifts the step and
    // is caught by the next check.
    if (afterGap) offset = step - frame;
    if (step - frame != offset || offset < -1 || offset > 1) {
      ADD_FAILURE() << "row " << r << " (frame " << r + skipped << ") carries ramp step " << step;
      // Stops at the first bad row, so one shift does not report every row after it. The returned
      // count falls short of the total, and the caller's comparison fails as well.
      return r;
    }
  }
  return frames;
}

// The reference case: 3 s at 10000 Hz must give exactly 30000 frames, and the ramp check shows
// that none is lost, doubled or out of place.
TEST_F(Record, ARampOverSeveralSecondsArrivesWholeInHdf5WithItsDescription) {
  ASSERT_TRUE(start({"--input", "300:0=ramp"}));
  const RecordRun run = record({"-c", "0-3", "-r", "10000", "-d", "3", "-o", path("ramp.h5")}, env());
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  // Messages and the summary go to standard error; standard output stays empty when the data goes
  // to a file.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("30000 frames of 4 channels at 10000 Hz (clock)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("lost 0"), std::string::npos) << run.err;
  const H5Recording h = readH5(path("ramp.h5"));
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(h.frames, 30000u);
  EXPECT_EQ(h.channels, 4u);
  EXPECT_TRUE(h.gaps.empty());
  EXPECT_EQ(checkRamp(h.ai, 4, h.gaps), 30000u);
  EXPECT_EQ(h.channelNames, (std::vector<std::string>{"ai0", "ai1", "ai2", "ai3"}));
  EXPECT_EQ(h.gain, 1);
  EXPECT_EQ(h.rangeMv, (std::vector<long long>{-10000, 10000}));
  // At gain 1 the range of -10 V to 10 V is spread over 65536 codes, about 0.305 mV each.
  EXPECT_DOUBLE_EQ(h.voltsPerCode, 20.0 / 65536);
  EXPECT_DOUBLE_EQ(h.requestedRateHz, 10000);
  EXPECT_DOUBLE_EQ(h.rateHz, 10000);
  EXPECT_EQ(h.pacing, "clock");
  EXPECT_TRUE(std::regex_match(h.startTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"))) << h.startTime;
  EXPECT_EQ(h.card, 1);
  EXPECT_EQ(h.port, 0x300);
  EXPECT_EQ(h.kitVersion, "2.1.0");
  EXPECT_EQ(h.hostVersion, "PXNDRV 2.03, KQ7420 2.10");
  EXPECT_TRUE(h.times.empty()) << "the clock's frames need no stored times";
}

// The same two inputs are read at each gain, so the volts must not change while the size of a step
// does. The largest level, 1.2 V, still fits at gain 8, where 10 V shrinks to 1.25 V.
TEST_F(Record, ADcLevelAndASineComeBackInVoltsAtEveryGain) {
  ASSERT_TRUE(start({"--input", "300:2=1000", "--input", "300:3=sine:1200mV:10Hz"}));
  for (int gain : {1, 2, 4, 8}) {
    const std::string file = path("g" + std::to_string(gain) + ".csv");
    // 0.3 s at 1000 Hz makes 300 rows, which hold three whole periods of the 10 Hz sine, so both
    // of its peaks are sampled.
    const RecordRun run = record({"-c", "2-3", "--gain", std::to_string(gain), "-r", "1000", "-d", "0.3", "-o", file}, env());
    ASSERT_EQ(run.status, 0) << run.err;
    const Csv c = readCsv(slurp(file));
    EXPECT_EQ(c.header, "time_s,ai2_V,ai3_V");
    EXPECT_NE(std::find(c.comments.begin(), c.comments.end(), "# gain: " + std::to_string(gain)), c.comments.end());
    ASSERT_EQ(c.rows.size(), 300u) << "gain " << gain;
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(c.rows[i].size(), 3u);
      EXPECT_NEAR(c.rows[i][0], i / 1000.0, 1e-9);
      // The tolerance is one converter step at this gain: about 2.44 mV at gain 1 and 0.31 mV at
      // gain 8. A file written with the scale of another gain would miss it.
      EXPECT_NEAR(c.rows[i][1], 1.0, kStepV / gain) << "gain " << gain << " row " << i;
      lo = std::min(lo, c.rows[i][2]);
      hi = std::max(hi, c.rows[i][2]);
    }
    EXPECT_NEAR(hi, 1.2, 0.01) << "gain " << gain;
    EXPECT_NEAR(lo, -1.2, 0.01) << "gain " << gain;
  }
}

// 6000 Hz would need a period of 166.7 us, which steps of 10 us cannot make. The clock runs at 170
// us, or about 5882.35 Hz, and the file must keep both the rate asked for and the real one.
TEST_F(Record, TheFileCarriesTheRateTheClockMakesNotTheOneAskedFor) {
  ASSERT_TRUE(start({}));
  const RecordRun run = record({"-r", "6000", "-n", "1000", "-o", path("r.h5")}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  const H5Recording h = readH5(path("r.h5"));
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(h.frames, 1000u);
  EXPECT_DOUBLE_EQ(h.requestedRateHz, 6000);
  EXPECT_DOUBLE_EQ(h.rateHz, 1e6 / 170);  // 17 steps of 10 us
  const RecordRun csv = record({"-r", "6000", "-n", "1000", "-o", path("r.csv")}, env());
  ASSERT_EQ(csv.status, 0) << csv.err;
  const Csv c = readCsv(slurp(path("r.csv")));
  ASSERT_EQ(c.rows.size(), 1000u);
  // The last of 1000 rows lies at 999 times 170 us, or 0.16983 s; times worked out from the
  // requested 6000 Hz would end at 0.1665 s.
  EXPECT_NEAR(c.rows.back()[0], 999 * 170e-6, 1e-9);
}

// Software pacing is not exact, so the file stores a time for each frame, and those times are what
// is checked here.
TEST_F(Record, SlowRatesArePacedInSoftwareAndKeepTheirTimes) {
  ASSERT_TRUE(start({"--input", "300:4=-3000"}));
  const RecordRun run = record({"-c", "4", "-r", "20", "-n", "6", "-o", path("slow.h5")}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("(software)"), std::string::npos) << run.err;
  const H5Recording h = readH5(path("slow.h5"));
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(h.pacing, "software");
  ASSERT_EQ(h.times.size(), 6u);
  for (size_t i = 0; i < h.times.size(); ++i) {
    // Frame i must fall within its own period of 0.05 s: frame 3 between 0.15 s and 0.20 s. A late
    // frame may not slide into the next period.
    EXPECT_GE(h.times[i], 0.05 * i);
    EXPECT_LT(h.times[i], 0.05 * (i + 1));
    // Clearing the low three bits leaves whole converter steps of 8 codes, for negative codes too.
    EXPECT_NEAR((h.ai[i] & ~7) * h.voltsPerCode, -3.0, kStepV);
  }
}

// Waits until the recorder's progress line on the terminal counts at least `frames` frames
// delivered; false when it did not within the limit.
bool waitForFrames(qeltest::PtySession& pty, uint64_t frames, milliseconds limit) {
  static constexpr char kCount[] = " frames  ";  // the progress line: "... N frames  R Hz ..."
  // One deadline covers the whole search; each pass waits only for the time that is left, so a
  // stream of small counts cannot stretch the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  size_t from = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::optional<size_t> at = pty.waitFor(kCount, left, from);
    if (!at) return false;
    const std::string& out = pty.output();
    // The position found is just past the match, so going back by the length of the text gives the
    // end of the number. sizeof counts the closing null, hence the 1.
    const size_t digitsEnd = *at - (sizeof kCount - 1);
    size_t digits = digitsEnd;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(out[digits - 1]))) --digits;
    // Text without digits in front of it is passed over, and so is a count that is still too
    // small.
    if (digits < digitsEnd && std::stoull(out.substr(digits, digitsEnd - digits)) >= frames) return true;
    // Goes on behind this match, otherwise the same progress update would be found again.
    from = *at;
  }
}

TEST_F(Record, AForcedOverflowIsReportedWithItsPositionAndExitStatus3) {
  // Sixteen frames fit the card's FIFO; the recorder is stopped for 600 ms at 100 Hz, once it
  // is recording (its progress line on a terminal shows frames).
  ASSERT_TRUE(start({"--card", "300,fifo=64", "--input", "300:0=ramp"}));
  // Run on a terminal because the progress line, which waitForFrames() reads, is shown only there.
  qeltest::PtySession rec({qeltest::programPath("qel-record"), "-c", "0-3", "-r", "100", "-d", "2.5", "-o", path("o.h5")},
                          env(), 100, 24);
  ASSERT_TRUE(waitForFrames(rec, 10, milliseconds(25000))) << rec.output();
  // SIGSTOP cannot be caught, so the recorder surely stops reading while the card goes on
  // sampling.
  ASSERT_EQ(kill(rec.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(milliseconds(600));
  ASSERT_EQ(kill(rec.pid(), SIGCONT), 0);
  const qeltest::Outcome run = rec.finish(milliseconds(20000));
  ASSERT_TRUE(run.exited) << run.out;
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_NE(run.out.find("frames lost before frame"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the card's FIFO overflowed"), std::string::npos) << run.out;
  const H5Recording h = readH5(path("o.h5"));
  ASSERT_TRUE(h.ok) << h.error;
  ASSERT_GE(h.gaps.size(), 1u);
  uint64_t lost = 0;
  for (const auto& g : h.gaps) lost += g.second;
  // 600 ms at 100 Hz are 60 frames, and a FIFO of 64 samples holds 16 frames of 4 channels. About
  // 44 are lost at least; the limit of 40 leaves some room for timing.
  EXPECT_GE(lost, 40u);
  // 2.5 s at 100 Hz are 250 places on the time line, and each is either a stored frame or part of
  // a gap.
  EXPECT_EQ(h.frames + lost, 250u) << "the recording spans its whole time line";
  EXPECT_EQ(checkRamp(h.ai, 4, h.gaps), h.frames) << "the gaps are where the ramp jumps";
  const size_t summary = run.out.find("frames of 4 channels");
  ASSERT_NE(summary, std::string::npos) << run.out;
  // Searched from the summary on, because earlier progress updates and loss messages also speak of
  // lost frames.
  EXPECT_NE(run.out.find("lost " + std::to_string(lost), summary), std::string::npos) << run.out;
}

// One stop signal, the output it interrupts and the exit status expected. The status is 128 plus
// the signal number: 130 for SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP (1).
struct StopCase {
  int sig;
  const char* file;
  int status;
};

TEST_F(Record, ASignalMidRunLeavesAValidFile) {
  ASSERT_TRUE(start({"--input", "300:0=ramp"}));
  const StopCase cases[] = {{SIGINT, "int.h5", 130}, {SIGTERM, "term.h5", 143}, {SIGHUP, "hup.h5", 129},
                            {SIGINT, "int.csv", 130}, {SIGHUP, "hup.raw", 129}};
  // The signal comes once the recorder has handed this many frames to its writer, however long
  // a loaded machine takes to get there; a terminal shows the count.
  constexpr uint64_t kFramesBeforeSignal = 300;
  for (const auto& c : cases) {
    // The run is set to 30 s, far longer than the 0.3 s that 300 frames take, so it is the signal
    // that ends it and not the duration.
    qeltest::PtySession rec({qeltest::programPath("qel-record"), "-c", "0-1", "-r", "1000", "-d", "30", "-o", path(c.file)},
                            env(), 100, 24);
    ASSERT_TRUE(waitForFrames(rec, kFramesBeforeSignal, milliseconds(25000))) << c.file << ": " << rec.output();
    ASSERT_EQ(kill(rec.pid(), c.sig), 0);
    const qeltest::Outcome run = rec.finish(milliseconds(10000));
    ASSERT_TRUE(run.exited) << c.file << ": " << run.out;
    EXPECT_EQ(run.status, c.status) << c.file << ": " << run.out;
    EXPECT_NE(run.out.find("frames of 2 channels"), std::string::npos) << run.out;
    // Every frame handed to the writer before the signal is in the file.
    if (std::string(c.file).ends_with(".h5")) {
      const H5Recording h = readH5(path(c.file));
      ASSERT_TRUE(h.ok) << h.error;
      EXPECT_GE(h.frames, kFramesBeforeSignal);
      // A return value equal to the frame count shows that the file has no rows that were
      // allocated but never recorded.
      EXPECT_EQ(checkRamp(h.ai, 2, h.gaps), h.frames);
      EXPECT_DOUBLE_EQ(h.rateHz, 1000);
      const char* name = c.sig == SIGINT ? "SIGINT" : c.sig == SIGTERM ? "SIGTERM" : "SIGHUP";
      EXPECT_EQ(h.ended, std::string("stopped by ") + name) << c.file;
    } else if (std::string(c.file).ends_with(".raw")) {
      const std::string raw = slurp(path(c.file));
      // 300 frames of 2 channels with 2 bytes a code are 1200 bytes.
      EXPECT_GE(raw.size(), kFramesBeforeSignal * 2 * 2) << c.file;
      EXPECT_EQ(raw.size() % 4, 0u) << c.file;
      const std::string json = slurp(path(c.file) + ".json");
      // The sidecar's count must agree with the size of the data file. The comma in the pattern
      // keeps a count of 300 from matching 3000.
      EXPECT_NE(json.find("\"frames\": " + std::to_string(raw.size() / 4) + ","), std::string::npos) << json;
      EXPECT_NE(json.find("\"ended\": \"stopped by SIGHUP\""), std::string::npos) << json;
    } else {
      const Csv csv = readCsv(slurp(path(c.file)));
      EXPECT_EQ(csv.header, "time_s,ai0_V,ai1_V");
      EXPECT_GE(csv.rows.size(), kFramesBeforeSignal);
      for (const auto& row : csv.rows) EXPECT_EQ(row.size(), 3u) << "every row is complete";
    }
  }
}

// The device /dev/full fails every write with "No space left on device". Its name has no extension
// to tell the format, so -f gives it.
TEST_F(Record, AFullDiskIsAClearError) {
  ASSERT_TRUE(start({}));
  for (const char* f : {"hdf5", "csv", "raw"}) {
    const RecordRun run = record({"-c", "0-3", "-r", "10000", "-n", "20000", "-o", "/dev/full", "-f", f}, env());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1) << f << ": " << run.err;
    EXPECT_NE(run.err.find("/dev/full: No space left on device"), std::string::npos) << f << ": " << run.err;
    if (std::string(f) == "raw") {
      EXPECT_NE(run.err.find("{\"channel_names\""), std::string::npos) << "a device gets no sidecar: " << run.err;
    }
  }
}

// The frame count of the summary line; -1 without one.
long long summaryFrames(const std::string& err) {
  std::smatch m;
  // The program's name is part of the pattern, so a count in the progress line is not taken for
  // the summary. The result -1 means no summary at all, unlike 0, which means a summary of no
  // frames.
  if (!std::regex_search(err, m, std::regex("qel-record: ([0-9]+) frames of"))) return -1;
  return std::stoll(m[1].str());
}

// One output, whose extension selects the format, and the size at which writing to it starts to
// fail.
struct FillCase {
  const char* file;
  long limitBytes;  // the file may grow no larger (as a disk that fills)
};

// Cuts each format off at several sizes and then asks that the file, its metadata and the summary
// agree on how many frames were kept.
TEST_F(Record, ADiskThatFillsKeepsOnlyFramesReallyWritten) {
  ASSERT_TRUE(start({"--input", "300:0=ramp"}));
  // 60000 frames of 16 channels are 1920000 bytes of codes, so even the limit of 1000000 is
  // reached. The limit 600001 is no multiple of the 32-byte frame: 18750 frames fit and one byte
  // is left over, which must not stay in the file as part of a frame.
  const FillCase cases[] = {{"a.h5", 4096},  {"b.h5", 8192},   {"c.h5", 65536}, {"d.h5", 600000}, {"e.h5", 1000000},
                            {"a.csv", 2000}, {"b.csv", 65536}, {"c.csv", 600000},
                            {"a.raw", 65536}, {"b.raw", 600001}};
  constexpr size_t kChannels = 16;
  for (const auto& c : cases) {
    const std::string file = path(c.file);
    const std::string name = c.file;
    const RecordRun run = record({"-c", "0-15", "-r", "10000", "-n", "60000", "--codes", "-o", file}, env(),
                                 milliseconds(30000), c.limitBytes);
    // Reported without ending the test, so the other sizes and formats are still tried. In this
    // case status holds the number of the signal.
    if (!run.exited) {
      ADD_FAILURE() << name << ": killed by signal " << run.status << ": " << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1) << name << ": " << run.err;
    EXPECT_NE(run.err.find("qel-record: cannot write " + file + ": File too large"), std::string::npos)
        << name << ": " << run.err;
    EXPECT_EQ(run.err.find("HDF5-DIAG"), std::string::npos) << name << ": only the recorder's own message: " << run.err;
    const long long said = summaryFrames(run.err);
    // Having no file is a valid end when not one frame could be kept. Then there may be no sidecar
    // either, and the summary is absent (-1) or counts 0.
    if (!std::filesystem::exists(file)) {
      EXPECT_FALSE(std::filesystem::exists(file + ".json")) << name;
      if (name.ends_with(".h5") && said >= 0) {  // it had begun recording: the removal is told
        EXPECT_NE(run.err.find("(" + file + " removed: no usable frame in it)"), std::string::npos) << name << ": " << run.err;
      }
      EXPECT_LE(said, 0) << name << ": no file, yet frames counted: " << run.err;
      continue;
    }
    size_t held = 0;
    if (name.ends_with(".h5")) {
      const H5Recording h = readH5(file);
      ASSERT_TRUE(h.ok) << name << ": " << h.error;
      EXPECT_GT(h.frames, 0u) << name << ": a file with no frame is not left";
      EXPECT_EQ(checkRamp(h.ai, kChannels, h.gaps), h.frames) << name << ": rows that were never recorded";
      // The "frames" attribute and the size of the dataset must agree, so a reader can rely on
      // either one.
      EXPECT_EQ(h.framesWritten, static_cast<long long>(h.frames)) << name;
      EXPECT_NE(h.ended.find("File too large"), std::string::npos) << name << ": " << h.ended;
      held = h.frames;
    } else if (name.ends_with(".csv")) {
      const std::string text = slurp(file);
      ASSERT_FALSE(text.empty()) << name;
      EXPECT_EQ(text.back(), '\n') << name << ": the last row is whole";
      const Csv csv = readCsv(text);
      std::vector<int16_t> codes;
      // A whole row has 17 cells, the time and 16 channels.
      const bool whole = std::all_of(csv.rows.begin(), csv.rows.end(), [](const auto& r) { return r.size() == kChannels + 1; });
      EXPECT_TRUE(whole) << name << ": every row is complete";
      // The loop below reads cells 1 to 16 of each row, so it must not run over a short one.
      if (!whole) continue;
      // Column 0 is the time and is left out. With --codes the other cells are plain codes, which
      // checkRamp() needs, instead of volts.
      for (const auto& row : csv.rows)
        for (size_t ch = 0; ch < kChannels; ++ch) codes.push_back(static_cast<int16_t>(row[ch + 1]));
      EXPECT_EQ(checkRamp(codes, kChannels, {}), csv.rows.size()) << name;
      held = csv.rows.size();
    } else {
      const std::string raw = slurp(file);
      EXPECT_EQ(raw.size() % (kChannels * 2), 0u) << name << ": whole frames only";
      held = raw.size() / (kChannels * 2);
      const std::string json = slurp(file + ".json");
      EXPECT_NE(json.find("\"frames\": " + std::to_string(held) + ","), std::string::npos) << name << ": " << json;
    }
    // held comes from the file itself, so a summary that counts frames queued but never stored
    // fails here.
    EXPECT_EQ(said, static_cast<long long>(held)) << name << ": the summary counts what the file holds: " << run.err;
  }
}

// With a limit of 0 bytes not even the start of the metadata can be written, so the recorder has
// to remove what it created, for each format.
TEST_F(Record, AnOutputThatCannotTakeItsMetadataIsNotLeftBehind) {
  ASSERT_TRUE(start({}));
  for (const char* name : {"m.h5", "m.csv", "m.raw"}) {
    const RecordRun run = record({"-n", "100", "-o", path(name)}, env(), milliseconds(30000), 0);
    ASSERT_TRUE(run.exited) << name;
    EXPECT_EQ(run.status, 1) << name << ": " << run.err;
    EXPECT_NE(run.err.find(path(name)), std::string::npos) << name << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(path(name))) << name << " was left without its metadata";
    EXPECT_FALSE(std::filesystem::exists(path(name) + ".json")) << name;
  }
}

// 500 frames of 2 channels with 2 bytes a code make 2000 bytes and nothing else: the description
// goes to the sidecar, or to standard error when the data goes to standard output.
TEST_F(Record, RawCodesGoToAFileWithASidecarOrToStandardOutput) {
  ASSERT_TRUE(start({"--input", "300:0=ramp"}));
  const RecordRun file = record({"-c", "0-1", "-n", "500", "-o", path("a.raw")}, env());
  ASSERT_EQ(file.status, 0) << file.err;
  const std::string raw = slurp(path("a.raw"));
  ASSERT_EQ(raw.size(), 500u * 2 * 2);
  std::vector<int16_t> codes(raw.size() / 2);
  // Copied without swapping bytes, so the test relies on a little-endian machine, in line with the
  // "<i2" that the sidecar states.
  std::memcpy(codes.data(), raw.data(), raw.size());
  EXPECT_EQ(checkRamp(codes, 2, {}), 500u);
  const std::string json = slurp(path("a.raw.json"));
  // No rate was given, so 1000 Hz is the recorder's default.
  for (const char* key : {"\"channel_names\": [\"ai0\", \"ai1\"]", "\"rate_hz\": 1000", "\"frames\": 500",
                          "\"gaps\": []", "\"start_time\": \"", "\"dtype\": \"<i2\""})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;

  const RecordRun out = record({"-c", "0", "-n", "300", "-o", "-"}, env());
  ASSERT_EQ(out.status, 0) << out.err;
  ASSERT_EQ(out.out.size(), 600u);
  std::vector<int16_t> c2(300);
  std::memcpy(c2.data(), out.out.data(), out.out.size());
  EXPECT_EQ(checkRamp(c2, 1, {}), 300u);
  // rfind with position 0 matches only at the very start, so the metadata must come before any
  // other message.
  EXPECT_EQ(out.err.rfind("{\"channel_names\": [\"ai0\"]", 0), 0u) << "the metadata comes first: " << out.err;
}

TEST_F(Record, AClosedPipeStopsTheRecordingWithItsSummary) {
  ASSERT_TRUE(start({}));
  Recorder rec({"-c", "0-3", "-r", "10000", "-d", "30", "-o", "-"}, env());
  // Data is read first, so the pipe is closed during the recording and not before it has begun.
  EXPECT_EQ(rec.readOut(4096, milliseconds(5000)).size(), 4096u);
  rec.closeOut();
  const RecordRun run = rec.finish(milliseconds(10000));
  ASSERT_TRUE(run.exited) << run.err;
  // 128 plus 13, the number of SIGPIPE. The program must exit with this status by itself, after
  // printing its summary, and not be killed by the signal.
  EXPECT_EQ(run.status, 141) << run.err;
  EXPECT_NE(run.err.find("frames of 4 channels"), std::string::npos) << run.err;
}

TEST_F(Record, AWriterThatFallsBehindIsALossNotAStall) {
  ASSERT_TRUE(start({}));
  // 16 channels at 10 kHz fill a buffer of 0.3 s and the pipe within a second; nobody reads.
  Recorder rec({"-c", "0-15", "-r", "10000", "-d", "2", "--buffer", "0.3", "-o", "-"}, env());
  // Frames come at 320000 bytes a second, and the buffer of 0.3 s holds 96000 of them. Sleeping
  // this long without reading therefore forces losses before finish() collects the output.
  std::this_thread::sleep_for(milliseconds(1500));
  const RecordRun run = rec.finish(milliseconds(20000));
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("the writer fell behind"), std::string::npos) << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.err, m, std::regex("writer buffer full ([0-9]+)\\)"))) << run.err;
  EXPECT_GT(std::stoull(m[1].str()), 0u) << run.err;
  // A complete run would be 20000 frames of 32 bytes, or 640000 bytes.
  EXPECT_LT(run.out.size(), 20000u * 16 * 2) << "frames were dropped, not written";
  // Each dropped stretch is told with its first frame and length, so a reader of the pipe can
  // place it: the stretches and the frames that came fill the time line.
  const std::regex told("([0-9]+) frames lost from frame ([0-9]+): the writer's buffer was full");
  uint64_t dropped = 0, end = 0;
  size_t stretches = 0;
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), told); it != std::sregex_iterator(); ++it) {
    const uint64_t length = std::stoull((*it)[1].str()), from = std::stoull((*it)[2].str());
    // Each stretch must start at or after the end of the one before, so no lost frame is counted
    // twice in the sum.
    EXPECT_GE(from, end) << "stretches in order, apart: " << run.err;
    end = from + length;
    dropped += length;
    ++stretches;
  }
  EXPECT_GT(stretches, 0u) << run.err;
  if (run.err.find("frames lost before frame") == std::string::npos) {  // no card overflow besides
    // Frames that came through plus frames reported as dropped make up the 2 s at 10000 Hz. The
    // sum is checked only without a card overflow, whose losses are told in another message and
    // are not in dropped.
    EXPECT_EQ(run.out.size() / (16 * 2) + dropped, 20000u) << run.err;
  }
}

// Each case is run twice over the same existing file: refused without --force, with the old text
// intact, then accepted with it.
TEST_F(Record, AFileThatExistsIsNeverTouchedUnlessForced) {
  ASSERT_TRUE(start({"--input", "300:0=ramp"}));
  const std::string precious = "measured last week\n";
  struct Case {
    const char* file;      // the output
    const char* existing;  // what is there before
  };
  // In the last case only the sidecar exists. That must stop the recording as well, and the data
  // file must not be created before the refusal.
  const Case cases[] = {{"p.h5", "p.h5"}, {"p.csv", "p.csv"}, {"p.raw", "p.raw"}, {"q.raw", "q.raw.json"}};
  for (const auto& c : cases) {
    const std::string out = path(c.file), old = path(c.existing);
    {
      // The inner block closes the stream, so the text is in the file before the recorder looks at
      // it.
      std::ofstream(old) << precious;
    }
    // Read-only on purpose: the message must still say that the file exists, not that permission
    // is missing.
    ASSERT_EQ(chmod(old.c_str(), 0444), 0);
    const RecordRun run = record({"-n", "100", "-o", out}, env());
    ASSERT_TRUE(run.exited) << c.file;
    EXPECT_EQ(run.status, 1) << c.file << ": " << run.err;
    EXPECT_NE(run.err.find("qel-record: cannot create " + old + ": it exists (give --force to overwrite it)"),
              std::string::npos)
        << c.file << ": " << run.err;
    EXPECT_EQ(slurp(old), precious) << c.file;
    if (out != old) {
      EXPECT_FALSE(std::filesystem::exists(out)) << c.file;
    }

    // Made writable again, so that the forced run can replace it.
    ASSERT_EQ(chmod(old.c_str(), 0644), 0);
    const RecordRun forced = record({"-n", "100", "--force", "-o", out}, env());
    EXPECT_EQ(forced.status, 0) << c.file << ": " << forced.err;
    EXPECT_NE(slurp(old), precious) << c.file << ": --force replaces it";
  }
}

TEST_F(Record, Hdf5IsNeverWrittenToStandardOutput) {
  ASSERT_TRUE(start({}));
  const RecordRun run = record({"-n", "100", "-o", "-", "-f", "hdf5"}, env());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("qel-record: hdf5 cannot go to standard output"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  // The dash must not be taken as the name of a file in the working directory either.
  EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST_F(Record, EveryWaitEndsOnAStopSignal) {
  ASSERT_TRUE(start({}));
  {
    SCOPED_TRACE("a FIFO that nobody opens for reading");
    const std::string fifo = path("fifo.raw");
    // Opening a FIFO for writing blocks until somebody opens it for reading, and nobody does so
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Recorder rec({"-c", "0-3", "-r", "1000", "-d", "30", "-o", fifo}, env());
    // Waits until the recorder has its handler in place; a SIGTERM before that would simply kill
    // it, and the message and status would be missing.
    ASSERT_TRUE(rec.catches(SIGTERM, milliseconds(20000)));
    rec.signal(SIGTERM);
    const RecordRun run = rec.finish(milliseconds(10000));
    EXPECT_FALSE(run.timedOut) << "still waiting for a reader after SIGTERM: " << run.err;
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 143) << run.err;
    EXPECT_NE(run.err.find("qel-record: cannot open " + fifo + ": stopped while waiting for its reader"),
              std::string::npos)
        << run.err;
  }
  for (const char* format : {"raw", "csv"}) {
    SCOPED_TRACE(std::string("a reader of standard output that stopped reading, ") + format);
    Recorder rec({"-c", "0-15", "-r", "10000", "-d", "30", "-f", format, "-o", "-"}, env());
    // Receiving the first bytes shows that recording is under way before the reader goes quiet.
    EXPECT_EQ(rec.readOut(4096, milliseconds(10000)).size(), 4096u) << "it records";
    // 320 kB of codes a second fill the pipe at once; the buffer behind it holds 4 s.
    std::this_thread::sleep_for(milliseconds(500));
    rec.signal(SIGINT);
    // The false keeps finish() from reading the output, which would make room in the pipe and hide
    // a writer that is stuck.
    const RecordRun run = rec.finish(milliseconds(15000), false);
    EXPECT_FALSE(run.timedOut) << "still writing to a reader that reads nothing after SIGINT: " << run.err;
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("frames of 16 channels"), std::string::npos) << "the summary: " << run.err;
    EXPECT_NE(run.err.find("qel-record: standard output took no data since the stop"), std::string::npos) << run.err;
  }
}

// Arguments and the text expected right after "qel-record: ". It is searched for as a part of the
// output, so the start of a message is enough.
struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

// Each refusal must exit with status 1, explain itself on standard error, print nothing on
// standard output and leave no file.
TEST_F(Record, EveryRefusalSaysWhyAndExits1) {
  ASSERT_TRUE(start({"--card", "300", "--card", "310,channels=8"}));
  // Card 2 is held by this process.
  for (const auto& [k, v] : env()) setenv(k.c_str(), v.c_str(), 1);
  QelAcq* held = nullptr;
  // Holds card 2 at port 0x300 until the loop is over. A recorder that asks for the same card, or
  // for another card number at that port, must find it busy.
  ASSERT_EQ(qelAcqOpen(2, 0x300, 0, &held), 0);
  const std::string out = path("x.h5");
  // Cases that must get past a busy card use card 3 at port 310, which is free. The cases with a
  // bad range or rate leave the port at the held 0x300, so they also show that arguments are
  // checked before the card is opened.
  const Refusal cases[] = {
      {{"-c", "0-16", "-o", out}, "bad channel range 0-16"},
      {{"--port", "310", "--card", "3", "-c", "0-8", "-o", out}, "bad channel range 0-8: channel range outside the card's channels (-102); the card has 8 channels, 0-7"},
      {{"-r", "0.01", "-o", out}, "rate 0.01 Hz: rate out of range (0.1 Hz to 100 kHz)"},
      {{"-r", "200000", "-o", out}, "rate 200000 Hz: rate out of range"},
      {{"--card", "2", "-o", out}, "cannot open card 2 at port 0x300: card busy: held by another program"},
      {{"--card", "1", "-o", out}, "cannot open card 1 at port 0x300: card busy"},
      {{"--port", "320", "-o", out}, "cannot open card 1 at port 0x320: no card answers at the port"},
      // The layer's reason follows: the holder by pid, the host's words, the lines the card takes.
      {{"--card", "2", "-o", out}, "cannot open card 2 at port 0x300: card busy: held by another program (-107); card 2 is held by process " +
                                       std::to_string(getpid())},
      {{"--port", "320", "-o", out}, "cannot open card 1 at port 0x320: no card answers at the port (-108); no KQ-7420 answers at port 0x320"},
      {{"--card", "3", "--port", "310", "--irq", "7", "-o", out},
       "cannot open card 3 at port 0x310: the card takes interrupt line 5, 10, 11, 12 or 15 only (-112); "
       "interrupt line 7 refused for card 3 at port 0x310: the card takes line 5, 10, 11, 12 or 15"},
      {{}, "no output: give -o FILE"},
      {{"-o", path("x.dat")}, "cannot tell the format"},
      {{"--card", "3", "--port", "310", "-o", path("no/such/dir/x.h5")}, "cannot create " + path("no/such/dir/x.h5")},
      {{"--card", "3", "--port", "310", "-o", path("no/such/dir/x.csv")},
       "cannot create " + path("no/such/dir/x.csv") + ": No such file or directory"},
      {{"--gain", "3", "-o", out}, "--gain wants 1, 2, 4 or 8"},
  };
  for (const auto& c : cases) {
    const RecordRun run = record(c.args, env());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1) << c.message << ": " << run.err;
    EXPECT_NE(run.err.find("qel-record: " + c.message), std::string::npos) << c.message << " in: " << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Most cases name the same x.h5, so one check after the loop covers them.
  EXPECT_FALSE(std::filesystem::exists(out)) << "no file is left by a refusal";
  qelAcqClose(held);
}

// Compares three runs: on a terminal, on a terminal with -q, and without a terminal.
TEST_F(Record, OnATerminalAProgressLineShowsTheRun) {
  ASSERT_TRUE(start({}));
  qeltest::PtySession pty({qeltest::programPath("qel-record"), "-c", "0-1", "-r", "1000", "-d", "1.5", "-o", path("p.h5")},
                          env(), 100, 24);
  const qeltest::Outcome o = pty.finish(milliseconds(15000));
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find(" / 1.5 s  "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" frames  1000 Hz  buffer "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("lost 0"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("qel-record: 1500 frames of 2 channels"), std::string::npos) << o.out;
  // The line is redrawn with a carriage return, so counting these measures how often it was
  // updated. Ten a second over 1.5 s give about 15, well inside the limits of 3 and 40.
  const size_t updates = static_cast<size_t>(std::count(o.out.begin(), o.out.end(), '\r'));
  EXPECT_GE(updates, 3u);
  EXPECT_LE(updates, 40u) << "about ten updates a second at most";

  // Also run on a terminal, so the silence comes from -q and not from the lack of a terminal.
  qeltest::PtySession quiet({qeltest::programPath("qel-record"), "-q", "-r", "1000", "-d", "0.5", "-o", path("q.h5")},
                            env(), 100, 24);
  const qeltest::Outcome q = quiet.finish(milliseconds(15000));
  EXPECT_EQ(q.status, 0) << q.out;
  EXPECT_EQ(q.out, "") << "-q: no progress and no summary";

  const RecordRun piped = record({"-r", "1000", "-d", "0.5", "-o", path("n.h5")}, env());
  EXPECT_EQ(piped.status, 0);
  // The summary, 500 frames for 0.5 s at 1000 Hz, is still printed; only the redrawn line must be
  // absent, so logs stay readable.
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << "no progress line without a terminal";
  EXPECT_NE(piped.err.find("qel-record: 500 frames"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace rectest
