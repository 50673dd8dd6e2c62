// The reboot exchange against scripted telnet services: what is sent when, how the exchange ends, and
// the lines it logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "configuring/native/service.hpp"
#include "support/free_port.hpp"
#include "unit/configuring/scripted_telnet_service.hpp"
#include "unit/log_capture.hpp"

namespace ostrel::configuring::native::service {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTelnetService;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Script = std::vector<ScriptedTelnetService::Step>;
using Send = ScriptedTelnetService::Send;
using Pause = ScriptedTelnetService::Pause;
using AwaitReceived = ScriptedTelnetService::AwaitReceived;
using Close = ScriptedTelnetService::Close;
using Reset = ScriptedTelnetService::Reset;

// With its carriage return and line feed the command is eight bytes long. The scripts wait for
// byte counts built from this size, so changing the text moves those waits with it.
const std::string kCommand = "reboot\r\n";
const std::string kTarget = "ostrel::configuring::native::service";

// Builds a captured line as level, target and text, with the leading space. The target is the same
// constant the capture filters on, so the filter and the expected lines cannot drift apart.
std::string line(const std::string& text) { return " INFO " + kTarget + ": " + text; }

// Holds everything a test asserts on as plain values, because the service and the log capture are
// gone by the time reboot_with has returned.
struct Exchange {
  tl::expected<void, NativeServiceError> result;
  std::string received;  // by the service
  std::vector<std::string> log;
  std::chrono::steady_clock::duration took;
};

// The capture starts before the service and the client, so the first log line is not missed. The
// clock runs around reboot_through alone, leaving the service's setup out of `took`. The bound of
// 10 s is far above what the scripts need, so a test that does not pass its own bound ends through
// its script.
Exchange reboot_with(Script script, std::chrono::milliseconds bound = 10s) {
  const logging::test::LogCapture capture(kTarget + "=info");
  ScriptedTelnetService service(std::move(script));
  const auto start = std::chrono::steady_clock::now();
  auto result = reboot_through({.address = {127, 0, 0, 1}, .port = service.port()}, bound);
  const auto took = std::chrono::steady_clock::now() - start;
  return {std::move(result), service.received(), capture.lines(), took};
}

// Wraps the bare reason in the error alternative for a failed reboot command, so the tests compare
// whole error values and a right text under the wrong alternative would still fail.
NativeServiceError reboot_failed(std::string reason) {
  return NativeServiceError::RebootCommandFailed{std::move(reason)};
}

// The wait for eight bytes keeps the close from overtaking the command. The prompt is logged as
// decimal bytes, 35 for the hash and 32 for the space. The close is logged as a telnet error and
// still counts as success, since the command went out before it.
TEST(Reboot, TypesTheCommandAtThePromptAndSucceedsWhenTheServiceCloses) {
  const auto exchange = reboot_with({Send{"# "}, AwaitReceived{kCommand.size()}, Close{}});
  EXPECT_TRUE(exchange.result.has_value());
  EXPECT_EQ(exchange.received, kCommand);
  EXPECT_THAT(exchange.log, ElementsAre(line("reboot signal is supplied"), line("items=[35, 32]"),
                                        line("Go to reboot!"),
                                        line("telnet error: the telnet service closed the connection")));
}

// The only hash stands in the middle of the banner and "login: " follows it, so the trigger is the
// byte itself and not a prompt at the end of the text.
TEST(Reboot, AHashAnywhereInABannerTriggersTheCommand) {
  const auto exchange = reboot_with({Send{"Welcome to switch #7\r\nlogin: "}, AwaitReceived{kCommand.size()}, Close{}});
  EXPECT_TRUE(exchange.result.has_value());
  EXPECT_EQ(exchange.received, kCommand);
}

// The second wait counts from the start of the connection: 2 * 8 = 16 bytes. With a wait for 8 it
// would be met at once, and the close could come before the second command.
TEST(Reboot, EveryLaterPromptGetsTheCommandAgain) {
  const auto exchange = reboot_with(
      {Send{"# "}, AwaitReceived{kCommand.size()}, Send{"\r\n# "}, AwaitReceived{2 * kCommand.size()}, Close{}});
  EXPECT_TRUE(exchange.result.has_value());
  EXPECT_EQ(exchange.received, kCommand + kCommand);
}

// A pause of 3.5 s holds three full quiet seconds and stays half a second away from both the third
// and the fourth, so small delays do not change the count of lines.
TEST(Reboot, EachQuietSecondBeforeThePromptIsLogged) {
  const auto exchange = reboot_with({Pause{3500ms}, Send{"# "}, AwaitReceived{kCommand.size()}, Close{}});
  EXPECT_TRUE(exchange.result.has_value());
  EXPECT_THAT(exchange.log,
              ElementsAre(line("reboot signal is supplied"), line("timed outed"), line("timed outed"),
                          line("timed outed"), line("items=[35, 32]"), line("Go to reboot!"),
                          line("telnet error: the telnet service closed the connection")));
}

TEST(Reboot, RefusesEveryOptionAndLogsCommandsAndSubnegotiations) {
  // DO ECHO, WILL SUPPRESS-GO-AHEAD, WONT 5, DONT 6, NOP, SB TERMINAL-TYPE 1 2 SE, then the prompt.
  const std::string offers = "\xff\xfd\x01\xff\xfb\x03\xff\xfc\x05\xff\xfe\x06\xff\xf1\xff\xfa\x18\x01\x02\xff\xf0";
  // The pause gives the negotiation a read of its own before the prompt. The service then waits
  // for 14 bytes: two answers of three bytes each and the eight of the command.
  const auto exchange = reboot_with({Send{offers}, Pause{100ms}, Send{"# "}, AwaitReceived{6 + kCommand.size()}, Close{}});
  EXPECT_TRUE(exchange.result.has_value());
  // WONT ECHO, DONT SUPPRESS-GO-AHEAD; nothing for the refusals, which are in force already.
  EXPECT_EQ(exchange.received, "\xff\xfc\x01\xff\xfe\x03" + kCommand);
  // The logged numbers are the sent bytes in decimal: NOP is 0xf1, so 241, and the terminal-type
  // option is 0x18, so 24. The two offers leave no line of their own.
  EXPECT_THAT(exchange.log, ElementsAre(line("reboot signal is supplied"), line("item=241"),
                                        line("subnego: 24 and [1, 2]"), line("items=[35, 32]"),
                                        line("Go to reboot!"),
                                        line("telnet error: the telnet service closed the connection")));
}

TEST(Reboot, ACommandSplitOverTwoReadsIsOneNegotiation) {
  // The pause lets the lone 0xff arrive in a read of its own. The client has to remember it, or
  // 0xfd 0x01 would pass for ordinary data and the three-byte refusal would be absent from the 11
  // bytes awaited.
  const auto exchange = reboot_with({Send{"\xff"}, Pause{200ms}, Send{"\xfd\x01# "}, AwaitReceived{3 + kCommand.size()}, Close{}});
  EXPECT_TRUE(exchange.result.has_value());
  EXPECT_EQ(exchange.received, "\xff\xfc\x01" + kCommand);
}

// Calls reboot_through directly, because reboot_with would start a service on the port. The single
// expected log line shows that the signal is logged even when no connection comes about.
TEST(Reboot, WithoutATelnetServiceFailsAtOnceNamingTheRefusedConnection) {
  const auto port = test::free_port();
  const logging::test::LogCapture capture(kTarget + "=info");
  const auto result = reboot_through({.address = {127, 0, 0, 1}, .port = port}, 10s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), reboot_failed("Connection refused (os error 111)"));
  EXPECT_EQ(result.error().text(), "Rebooting command error: Connection refused (os error 111)");
  EXPECT_THAT(capture.lines(), ElementsAre(line("reboot signal is supplied")));
}

// The script neither closes nor resets and its text has no hash, so the bound alone can end the
// exchange. The upper limit of 4 s leaves 1.5 s of slack for a busy machine while still catching a
// wait that runs on far past 2.5 s.
TEST(Reboot, AServiceThatNeverShowsAPromptFailsAtTheBound) {
  const auto exchange = reboot_with({Send{"login: "}}, 2500ms);
  ASSERT_FALSE(exchange.result.has_value());
  EXPECT_EQ(exchange.result.error(), reboot_failed("the telnet service did not end the exchange within 2.5s"));
  EXPECT_GE(exchange.took, 2500ms);
  EXPECT_LT(exchange.took, 4s);
  EXPECT_THAT(exchange.received, IsEmpty());
}

// The command was given: a client answered with a failure would retry and reboot twice.
TEST(Reboot, ReachingTheBoundAfterTheCommandIsAFinishedExchange) {
  const auto exchange = reboot_with({Send{"# "}, AwaitReceived{kCommand.size()}}, 1500ms);
  ASSERT_TRUE(exchange.result.has_value()) << exchange.result.error().text();
  EXPECT_EQ(exchange.received, kCommand);
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(exchange.log.empty());
  // The command's line and the last line are checked separately, not the whole list, which leaves
  // room for quiet-second lines logged between the command and the bound.
  EXPECT_THAT(exchange.log, ::testing::Contains(line("Go to reboot!")));
  EXPECT_EQ(exchange.log.back(),
            line("the telnet service did not end the exchange within 1.5s after the reboot command"));
}

// The same close that ends a good exchange is a failure here, because no hash was seen and so no
// command was sent.
TEST(Reboot, AServiceThatClosesBeforeItsPromptIsAFailure) {
  const auto exchange = reboot_with({Send{"login: "}, Close{}});
  ASSERT_FALSE(exchange.result.has_value());
  EXPECT_EQ(exchange.result.error(), reboot_failed("the telnet service closed the connection before its prompt"));
  EXPECT_THAT(exchange.received, IsEmpty());
}

// An orderly close after the command is success, but a reset is reported as an error even though
// the service has received the whole command.
TEST(Reboot, AResetAfterTheCommandIsAReadFailure) {
  const auto exchange = reboot_with({Send{"# "}, AwaitReceived{kCommand.size()}, Reset{}});
  ASSERT_FALSE(exchange.result.has_value());
  EXPECT_EQ(exchange.result.error(), reboot_failed("Connection reset by peer (os error 104)"));
  EXPECT_EQ(exchange.received, kCommand);
}

TEST(Reboot, AnAnswerThatCannotBeSentIsANegotiationFailure) {
  // The reset must arrive before the client answers the offer: refusals before it, which the client
  // takes silently (no answer, no log line), give it work meanwhile. Should the reset still come late,
  // the answer goes out and the next read fails instead; the exchange is tried again.
  std::string refusals;
  // Each refusal is three bytes, so 30000 bytes lie ahead of the one offer that needs an answer.
  for (int i = 0; i < 10000; ++i) refusals += "\xff\xfc\x01";
  const NativeServiceError read_failed = reboot_failed("Connection reset by peer (os error 104)");
  const NativeServiceError negotiation_failed = NativeServiceError::NegotiationFailed{"Negotiation failed"};
  bool seen = false;
  for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
    const auto exchange = reboot_with({Send{refusals + "\xff\xfd\x01"}, Reset{}});
    ASSERT_FALSE(exchange.result.has_value());
    // A late reset is tolerated for this attempt, while any other error fails the test at once.
    // The loop ends at the first negotiation failure and gives up after ten attempts.
    ASSERT_THAT(exchange.result.error(), ::testing::AnyOf(negotiation_failed, read_failed));
    seen = exchange.result.error() == negotiation_failed;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(negotiation_failed.text(), "Negotiation error: Negotiation failed");
}

TEST(TelnetClient, WritesTheByte255Doubled) {
  // Three bytes are written below, but four are awaited, since 0xff goes over the wire twice.
  ScriptedTelnetService service({AwaitReceived{4}, Close{}});
  auto client = telnet::Client::connect({.address = {127, 0, 0, 1}, .port = service.port()}, 256, 1s);
  ASSERT_TRUE(client.has_value());
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the b
  // would become part of the escape.
  ASSERT_TRUE(client->write("a\xff" "b").has_value());
  // The close follows the four-byte wait in the script, so seeing it here means that the service
  // already has the whole write.
  EXPECT_EQ(client->read(5s), telnet::Event(telnet::ClientError{"the telnet service closed the connection"}));
  // Assigning an error destroys the connected client before the service is asked for its bytes.
  client = tl::unexpected(0);
  EXPECT_EQ(service.received(), "a\xff\xff" "b");
}

}  // namespace
}  // namespace ostrel::configuring::native::service
