// What only the POSIX serial layer does, against a socat pty.

#include <gtest/gtest.h>

#include "serial/serial_device.h"
#include "tests/serial/pty_pair.h"

namespace mervane {
namespace {

TEST(SerialCommPosix, RatesWithoutATermiosConstantReachTheDevice) {
  std::string why;
  auto pair = test::TPtyPair::Create(why);
  if (!pair) GTEST_SKIP() << why;
  TSerialDevice device;
  device.OpenPort(pair->ReaderName());
  ASSERT_TRUE(device.PortOpen()) << device.LastErrorText();
  for (std::uint32_t rate : {14400u, 56000u, 128000u, 256000u, 9600u}) {
    device.Configure(static_cast<std::int32_t>(rate), 8, 'N', 0, false, false);
    EXPECT_EQ(device.LastError(), 0) << rate << ": " << device.LastErrorText();
    device.FetchLineState();
    EXPECT_EQ(device.LineState().BaudRate, rate);
  }
  device.Configure(0, 8, 'N', 0, false, false);  // refused: the line stays as it was
  EXPECT_NE(device.LastError(), 0);
  device.FetchLineState();
  EXPECT_EQ(device.LineState().BaudRate, 9600u);
}

}  // namespace
}  // namespace mervane
