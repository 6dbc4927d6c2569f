// trimtool: sets the card's analog outputs to typed codes and shows the analog inputs live, in
// binary and in volts, while a technician trims the card.
#include <cstdint>
#include <cstdio>

#include "cmdline.h"
#include "exit_status.h"
#include "reason.h"
#include "line_input.h"
#include "qel.h"

namespace {

constexpr int kIoRange = 0;
constexpr int kIrqRange = 0;
constexpr int kReadRetries = 100000;
constexpr int kDisplaySamples = 32;   // the display's sample buffer
constexpr int kTitleRow = 2;
constexpr int kChannelRow = 7;
constexpr int kChannelLineWidth = 46;  // "    CH00 :  " + 20 binary + "  % 9.5f[V]"
constexpr unsigned kRedrawMs = 33;     // between redraws, waiting for a key: ~30 a second
constexpr int kExtendedKey = 0xE0;     // _getch: the first half of a key with a scan code
constexpr int kFunctionKey = 0x00;
constexpr double kVoltsPerMillivolt = 0.001;

// Menu selections.
constexpr int kQuit = 0;
constexpr int kOutput1 = 1;
constexpr int kOutput2 = 2;
constexpr int kCalibrate = 3;
constexpr int kSetGain = 4;
constexpr int kNoSelection = -1;  // before the first number: an empty entry shows the menu again

const char* CmdStr = nullptr;
int CardNo;
uint32_t PortBase;
int IrqNo;
int AinGain;
uint16_t OutDat1;
uint16_t OutDat2;
float AinLsb;
ConsoleInfo* hConsole = nullptr;

qeltools::LineReader input;

void option_default() {
  CardNo = 1;
  PortBase = 0;
  IrqNo = -1;
  AinGain = M_KQ_AIN_GAIN_1;
  OutDat1 = 0;
  OutDat2 = 0;
  AinLsb = 0;
}

bool validGain(int gain) {
  return gain == M_KQ_AIN_GAIN_1 || gain == M_KQ_AIN_GAIN_2 || gain == M_KQ_AIN_GAIN_4 ||
         gain == M_KQ_AIN_GAIN_8;
}

// Prints a code as sixteen binary digits in groups of four, each group followed by a blank.
void disp_binary(uint16_t code) {
  for (unsigned mask = 0x8000; mask != 0; mask >>= 1) {
    std::printf("%d", (code & mask) ? 1 : 0);
    if (mask == 0x1000 || mask == 0x0100 || mask == 0x0010 || mask == 0x0001) std::printf(" ");
  }
}

// Sets one output to a typed code; the code is remembered for the menu.
int analog_output(UnitInfo* hAout, uint16_t& outDat) {
  int low = 0, high = 0;
  if (mAoutGetRange(hAout, &low, &high) != M_OK) {
    std::printf("Aout Unit Get Range Error !!!\n!");
    return -1;
  }
  const int unitNo = hAout->unitNo;
  std::printf("\nAnalog Output  Range(mV) : %d <-> %d\n", low, high);
  std::printf("Analog Output %d  Code (Hex) : ", unitNo);
  // An entry without a number writes the remembered code again, as the menu shows it.
  uint32_t code = outDat;
  qeltools::hexInto(input.read().data(), code);
  outDat = static_cast<uint16_t>(code);
  if (mAoutEnable(hAout) != M_OK) {
    std::printf("Aout %d Unit Enabling Error !!!\n!", unitNo);
    return -1;
  }
  if (_mAoutPut(hAout, outDat) != M_OK) {
    std::printf("Analog Out %d Error !!!\n", unitNo);
    return -1;
  }
  if (mAoutDisable(hAout) != M_OK) {
    std::printf("Aout %d Unit Disbling Error !!!\n!", unitNo);
    return -1;
  }
  return 0;
}

// Shows the cursor again and prints a failure message below the channel lines.
int displayFailure(int shown, const char* message) {
  mConsoleSetCursorVisibility(hConsole, 1);
  mConsoleSetCursorPosition(hConsole, 0, kChannelRow + shown);
  std::printf("%s", message);
  return -1;
}

// The channel lines that fit below the heading without scrolling it away (a line that wraps
// takes more than one row, and the cursor ends on the row after the last line).  All of them
// when standard output is not a terminal.
int fittingChannels(int chCnt) {
  int cols = 0, rows = 0;
  if (mConsoleGetScreenSize(hConsole, &cols, &rows) != M_OK || cols <= 0 || rows <= 0) return chCnt;
  const int rowsPerLine = (kChannelLineWidth + cols - 1) / cols;
  const int fit = (rows - kChannelRow - 1) / rowsPerLine;
  return fit < 0 ? 0 : fit < chCnt ? fit : chCnt;
}

// Clears the screen and writes the display's heading; hides the cursor.  The screen calls fail
// when standard output is not a terminal; the display then prints its lines one after another.
void drawHeading(int gain, int low, int high) {
  mConsoleClearScreen(hConsole);
  mConsoleSetCursorPosition(hConsole, 0, kTitleRow);
  std::printf("Analog Input Calibration\n\n");
  std::printf("    Gain : %d  Range(mV) : %d <-> %d\n", gain, low / gain, high / gain);
  std::printf("    Last 3bits are ignored for Decimal conversion\n");
  mConsoleSetCursorVisibility(hConsole, 0);
}

// The live input display: every channel in binary and in volts, redrawn until a key is hit.
int calibration(UnitInfo* hAin, int gain) {
  int chCnt = 0;
  if (mAinGetChannelCount(hAin, &chCnt) != M_OK) {
    std::printf("Ain Unit Get Channel Count Error !!!\n!");
    return -1;
  }
  // More channels than the sample buffer holds cannot be read without overrunning it.
  if (chCnt > kDisplaySamples) {
    std::printf("Analog Input Read Error !!!\n");
    return -1;
  }
  int low = 0, high = 0;
  if (mAinGetRange(hAin, &low, &high) != M_OK) {
    std::printf("Ain Unit Get Range Error !!!\n!");
    return -1;
  }
  AinLsb = static_cast<float>(static_cast<long double>(high - low) / M_KQ_CODE_STEPS / gain);
  if (mAinSetGain(hAin, gain) != M_OK) {
    std::printf("Ain Unit Set Gain Error !!!\n!");
    return -1;
  }
  if (mAinSelectChannel(hAin, 0, chCnt) != M_OK) {
    std::printf("Ain Unit Select Error !!!\n!");
    return -1;
  }
  if (mAinEnable(hAin) != M_OK) {
    std::printf("Ain Unit Enabling Error !!!\n!");
    return -1;
  }
  (void)QelConsoleResumed();  // a stop before the display changed nothing of it
  drawHeading(gain, low, high);
  int shown = fittingChannels(chCnt);
  const bool bipolar = low < 0;
  unsigned short samples[kDisplaySamples];
  for (;;) {
    // Stopped and continued (Ctrl-Z, fg): the shell wrote on the screen meanwhile.
    if (QelConsoleResumed()) {
      drawHeading(gain, low, high);
      shown = fittingChannels(chCnt);
    }
    mConsoleSetCursorPosition(hConsole, 0, kChannelRow);
    if (mAinTrigger(hAin) != M_OK)
      return displayFailure(shown, "    Analog Input Trigger Error !!!\n");
    int got = 0;
    int retry = kReadRetries;
    while (got < chCnt) {
      const int n = _mAinRead(hAin, chCnt - got, samples + got);
      if (n < 0) return displayFailure(shown, "Analog Input Read Error !!!\n");
      got += n < chCnt - got ? n : chCnt - got;
      if (got < chCnt) {
        if (retry == 0) return displayFailure(shown, "Analog Input Timeout Error !!!\n");
        --retry;
      }
    }
    for (int ch = 0; ch < shown; ++ch) {
      const uint16_t code = samples[ch];
      const uint16_t kept = static_cast<uint16_t>(code & M_KQ_CODE_DATA_MASK);
      const float value = bipolar ? static_cast<float>(static_cast<int16_t>(kept))
                                  : static_cast<float>(kept);
      std::printf("    CH%02d :  ", ch);
      disp_binary(code);
      std::printf("  % 9.5f[V]\n", static_cast<double>(value * AinLsb) * kVoltsPerMillivolt);
    }
    std::fflush(stdout);
    // A full set of lines is out before the key is looked at, and the wait paces the redraws.
    if (QelConsoleWaitKey(kRedrawMs)) {
      // A key press ends the display, all of it: an arrow's second half must not reach the menu.
      const int key = _getch();
      if (key == kExtendedKey || key == kFunctionKey) _getch();
      mConsoleSetCursorVisibility(hConsole, 1);
      if (mAinDisable(hAin) != M_OK) {
        std::printf("Ain Unit Disabling Error !!!\n!");
        return -1;
      }
      return 0;
    }
  }
}

// Asks for the gain until it is 1, 2, 4 or 8; an entry without a number keeps the gain.
void setGain() {
  const int before = AinGain;
  do {
    std::printf("\nAin Gain : (1/2/4/8) ");
    const auto& line = input.read();
    if (input.atEnd() && !validGain(AinGain)) {
      AinGain = before;  // the input ended on a refused gain: keep the last good one
      break;
    }
    qeltools::decimalInto(line.data(), AinGain);
  } while (!validGain(AinGain));
}

// The card dialogue: locate and open the card, take its units, run the menu, close the card.
int go() {
  std::printf("Locate Card .. ");
  CardInfo* hCard = nullptr;
  if (mLocateCard(M_KQ_CARD_TYPE, CardNo, &hCard) != M_OK) {
    std::printf("Fail\n");
    return -1;
  }
  std::printf("Success\n");

  UnitInfo* hAin = nullptr;
  UnitInfo* hAout1 = nullptr;
  UnitInfo* hAout2 = nullptr;
  int ioSize = 0;
  int key = kNoSelection;
  std::printf("Port/IRQ Resource .. ");
  if (mCardGetIoRes(hCard, kIoRange, &PortBase, &ioSize) != M_OK ||
      mCardGetIrqRes(hCard, kIrqRange, &IrqNo) != M_OK)
    goto failure;
  std::printf("Port:0x%04xh-0x%04xh Irq:%d\n", PortBase,
              PortBase + static_cast<uint32_t>(ioSize) - 1u, IrqNo);
  qeltools::clearReason();
  if (const int rc = mCardOpen(hCard, M_KQ_CARD_POLLED); rc != M_OK) {
    std::printf("Open Card Error !!!\n");
    qeltools::printReason(CmdStr, "mCardOpen", rc);
    goto failure;
  }
  if (mCardGetUnit(hCard, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &hAin) != M_OK) {
    std::printf("Getting AIN Unit 1 Error !!!\n");
    goto failure;
  }
  if (mCardGetUnit(hCard, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1, &hAout1) != M_OK) {
    std::printf("Getting AOUT Unit 1 Error !!!\n");
    goto failure;
  }
  if (mCardGetUnit(hCard, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT2, &hAout2) != M_OK) {
    std::printf("Getting AOUT Unit 2 Error !!!\n");
    goto failure;
  }

  do {
    std::printf("\nCard Calibration Program for KQ-7420\n\n");
    std::printf("   [1] Output Aout 1 (0x%04x)\n", OutDat1);
    std::printf("   [2] Output Aout 2 (0x%04x)\n", OutDat2);
    std::printf("   [3] Calibration Ain\n");
    std::printf("   [4] Set Ain Gain (%d)\n", AinGain);
    std::printf("   [0] Quit\n");
    std::printf("\n");
    std::printf("Select Operation : ");
    const auto& line = input.read();
    // An empty entry repeats the last selection, but not for ever once the input has ended.
    if (input.exhausted()) {
      key = kQuit;
    } else {
      qeltools::decimalInto(line.data(), key);
    }
    switch (key) {
      case kOutput1:
        if (analog_output(hAout1, OutDat1) != 0) goto failure;
        break;
      case kOutput2:
        if (analog_output(hAout2, OutDat2) != 0) goto failure;
        break;
      case kCalibrate:
        if (calibration(hAin, AinGain) != 0) goto failure;
        break;
      case kSetGain:
        setGain();
        break;
      default:
        break;
    }
  } while (key != kQuit);

  if (mCardClose(hCard, M_KQ_CARD_POLLED) != M_OK) {
    std::printf("Close Card Error !!!\n");
    goto failure;
  }
  return 0;

failure:
  mCardReset(hCard);
  std::printf("Fail\n");
  return -1;
}

}  // namespace

constexpr char kUsage[] =
    "usage: trimtool [card] [-N:card | /N:card]...\n"
    "Calibration of a KQ-7420 card (card number 1 unless given): sets the analog outputs to typed\n"
    "codes and shows the analog inputs live.  Asks for the card's base port (hex) on standard input.\n"
    "Exit status: 0 normal end, 1 a step failed, 2 standard output could not be written.\n"
    "On a failed open, standard error says why.  See trimtool(1).\n";

int main(int argc, char** argv) {
  CmdStr = argc > 0 ? argv[0] : "trimtool";
  if (qeltools::wantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return qeltools::finalStatus(CmdStr, false);
  }
  option_default();
  qeltools::readCommandLine(argc, argv, CardNo);

  std::printf("KQ7420 Calibration (Card:%d) Start\n\n", CardNo);
  std::printf("Enter Port Addr (Hex) : ");
  uint32_t port = 0;
  qeltools::hexInto(input.read().data(), port);

  bool failed = false;
  if (mCreateConsole(&hConsole) != M_OK) {
    hConsole = nullptr;
    std::printf("Create Console Error !!!\n");
    failed = true;
  } else {
    std::printf("Open Driver .. ");
    DriverInfo* hDriver = nullptr;
    qeltools::clearReason();
    if (const int rc = mOpenDriver(M_KQ_CARD_TYPE, CardNo, port, 0, 0, 0, &hDriver); rc != M_OK) {
      std::printf("Fail\n");
      qeltools::printOpenReason(CmdStr, rc, CardNo, port);
      failed = true;
    } else {
      std::printf("Success\n");
      if (go() != 0) {
        mCloseDriver(hDriver);
        failed = true;
      } else {
        std::printf("\n");
        std::printf("Close Driver .. ");
        if (mCloseDriver(hDriver) != M_OK) {
          std::printf("Fail\n");
          failed = true;
        } else {
          std::printf("Success\n");
        }
      }
    }
  }
  if (hConsole != nullptr) mDeleteConsole(hConsole);
  std::printf(failed ? "\nKQ7420 Calibration Error !!!\n" : "\nKQ7420 Calibration End\n");
  return qeltools::finalStatus(CmdStr, failed);
}
