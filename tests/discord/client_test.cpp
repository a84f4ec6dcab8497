/*
 * Drives DiscordClient against FakeDiscord servers placed under a fresh DiscordTestDir, covering
 * how discord-ipc-<index> sockets are found in the test folder and its sandbox subfolders, the
 * handshake and the ways it can be refused, time limits on an exchange, error replies, the payload
 * limit, reconnecting after a failure, changing the application id, and close. Each test builds
 * its fakes, then calls ping or send and checks three things: the returned Status, is_connected,
 * and what the fake recorded (frames, connections accepted, peer closes). Table-driven tests give
 * every case its own DiscordTestDir so sockets from one case never become candidates in the next.
 * ForeignListener supplies a socket served by another user, and handshakes counts the connections
 * a fake saw used.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <regex>

#include "discord/client/discord_client.h"
#include "support/background_call.h"
#include "support/fake_discord.h"
#include "support/log_capture.h"

namespace tolvin {
namespace {

using nlohmann::json;
using testing::DiscordTestDir;
using testing::FakeDiscord;
using testing::FakeReply;

// The handshake test expects this id verbatim, as a JSON string, under client_id.
constexpr const char* APP_ID = "1234567890123456789";

// The clients built below are given no folder, yet they find fakes placed under dir.path(), so
// this directory is where the client's endpoint search looks.
class DiscordClientTest : public ::testing::Test {
 protected:
  DiscordTestDir dir;
};

// An empty id is rejected before any socket is tried: the fake accepts no connection.
TEST_F(DiscordClientTest, EmptyApplicationIdFailsWithoutOpeningAnything) {
  FakeDiscord discord(dir.path());
  DiscordClient client("");
  auto st = client.ping();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "discord application id is not configured");
  EXPECT_EQ(discord.connections_accepted(), 0);
  EXPECT_FALSE(client.is_connected());
}

TEST_F(DiscordClientTest, NoEndpointAnywhereIsNotReachable) {
  // A real socket there would be found and connected, so the "not reachable" message could not
  // appear.
  if (testing::real_discord_socket_in_tmp()) GTEST_SKIP() << "a real discord-ipc socket lies in /tmp";
  DiscordClient client(APP_ID);
  auto st = client.ping();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "discord not reachable: no local discord-ipc endpoint");
  EXPECT_FALSE(client.is_connected());
}

TEST_F(DiscordClientTest, FindsTheFirstEndpointThatConnects) {
  // subfolder is appended to the test folder; the fake listens at discord-ipc-<index> inside it;
  // stale_at_zero leaves a socket file with no listener at index 0.
  struct Case {
    const char* name;
    std::string subfolder;
    int index;
    bool stale_at_zero;
  };
  const std::vector<Case> cases = {
      {"only index 3 in the runtime folder", "", 3, false},
      {"a socket nobody listens on is passed over", "", 1, true},
      {"the flatpak install's folder", "/app/com.discordapp.Discord", 0, false},
      {"the Vesktop folder", "/app/dev.vencord.Vesktop", 2, false},
      {"the snap install's folder", "/snap.discord", 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscordTestDir case_dir;
    std::filesystem::create_directories(case_dir.path() + c.subfolder);
    // Connecting to a socket file nobody listens on is refused at once, so the client must move on
    // to index 1 where the fake listens.
    if (c.stale_at_zero) testing::make_stale_socket(case_dir.path() + "/discord-ipc-0");
    FakeDiscord discord(case_dir.path() + c.subfolder, c.index);
    DiscordClient client(APP_ID);
    auto st = client.ping();
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(client.is_connected());
    // Exactly one accepted connection shows that a single ping both connected and exchanged over
    // that one pipe.
    EXPECT_EQ(discord.connections_accepted(), 1);
  }
}

// A listener on <folder>/discord-ipc-<index> owned by the user nobody, in a
// child process that never answers and ends by itself after 10 s.
class ForeignListener {
 public:
  // The folder is opened to everyone so the child, once running as uid/gid 65534, can create its
  // socket file there.
  ForeignListener(const std::string& folder, int index) {
    ::chmod(folder.c_str(), 0777);
    std::string path = folder + "/discord-ipc-" + std::to_string(index);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The child writes one byte on this pipe once it listens, which is how the parent learns the
    // socket is ready.
    int ready[2];
    // Without the pipe no child is forked, so pid_ stays -1 and listening() reports false.
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    // Child: the alarm ends it after 10 s even if the parent never kills it. Any failure to drop
    // to 65534, bind or listen exits with 1 before the ready byte is written.
    if (pid_ == 0) {
      ::alarm(10);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      // The child never accepts, so connections only wait in the listen backlog of 4.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent closes its write end first so that if the child exits early, poll wakes with end
    // of file and read returns 0 instead of blocking. It waits up to 5000 ms.
    pollfd p{ready[0], POLLIN, 0};
    char c;
    listening_ = ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  // SIGKILL, then waitpid to reap the child so it does not outlive the test.
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST_F(DiscordClientTest, ASocketServedByAnotherUserIsPassedOver) {
  // Switching to uid 65534 in ForeignListener needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  ForeignListener foreign(dir.path(), 0);
  ASSERT_TRUE(foreign.listening());
  FakeDiscord discord(dir.path(), 1);
  DiscordClient client(APP_ID);
  auto st = client.ping();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(discord.connections_accepted(), 1);
}

// A ping on a closed client sends two frames: the handshake (opcode 0) and a PING (opcode 3) whose
// payload holds only a nonce of the form tp-<digits>-<pid>.
TEST_F(DiscordClientTest, HandshakeIsTheIdAsAStringThenVersion) {
  FakeDiscord discord(dir.path());
  DiscordClient client(APP_ID);
  ASSERT_TRUE(client.ping());
  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"1234567890123456789","v":1})");
  EXPECT_EQ(frames[1].opcode, 3u);
  std::regex nonce(R"(\{"nonce":"tp-[0-9]+-)" + std::to_string(::getpid()) + R"("\})");
  EXPECT_TRUE(std::regex_match(frames[1].payload, nonce)) << frames[1].payload;
}

// Each refusal is tried twice: alone, where the ping must fail with that error, and in front of a
// working fake in the flatpak subfolder, where the client must drop the refused candidate and
// succeed there.
TEST_F(DiscordClientTest, RefusedHandshakesFailAloneAndPassOnToTheNextCandidate) {
  struct Case {
    const char* name;
    FakeReply reply;
    // Messages ending in ": " are followed by the JSON parser's own text, so only the start is
    // compared.
    std::string expected;  // a prefix when it ends with ": "
    bool fake_hangs_up = false;
  };
  const std::vector<Case> cases = {
      {"another opcode", FakeReply::frame(2, R"({"evt":"READY"})"), "unexpected handshake opcode 2"},
      {"lower-case ready", FakeReply::frame(1, R"({"evt":"ready"})"), "discord handshake did not return READY"},
      {"no evt", FakeReply::frame(1, R"({"cmd":"DISPATCH"})"), "discord handshake did not return READY"},
      {"evt not a string", FakeReply::frame(1, R"({"evt":1})"), "discord handshake did not return READY"},
      {"not an object", FakeReply::frame(1, R"(["READY"])"), "discord handshake did not return READY"},
      {"not JSON", FakeReply::frame(1, "READY"), "handshake payload invalid: "},
      {"hang-up", FakeReply::close(), "read header: failed to fill whole buffer", true},
      {"oversized", FakeReply::oversized(MAX_PAYLOAD_BYTES + 1), "discord frame too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      DiscordTestDir case_dir;
      FakeDiscord wrong(case_dir.path(), 0);
      wrong.set_handshake_reply(c.reply);
      DiscordClient client(APP_ID);
      auto st = client.ping();
      ASSERT_FALSE(st);
      // rfind(prefix, 0) == 0 is a starts-with check.
      if (c.expected.ends_with(": "))
        EXPECT_EQ(st.error().rfind(c.expected, 0), 0u) << st.error();
      else
        EXPECT_EQ(st.error(), c.expected);
      EXPECT_FALSE(client.is_connected());
      // After a refused handshake no PING is written on that connection.
      EXPECT_EQ(wrong.frames().size(), 1u);  // only the handshake
    }
    {
      // A stale server in the first folder, the real Discord in its sandbox folder.
      DiscordTestDir case_dir;
      std::filesystem::create_directories(case_dir.path() + "/app/com.discordapp.Discord");
      FakeDiscord wrong(case_dir.path(), 0);
      wrong.set_handshake_reply(c.reply);
      FakeDiscord sandboxed(case_dir.path() + "/app/com.discordapp.Discord", 0);
      DiscordClient client(APP_ID);
      auto st = client.ping();
      ASSERT_TRUE(st) << st.error();
      EXPECT_TRUE(client.is_connected());
      EXPECT_EQ(sandboxed.frames().size(), 2u);
      EXPECT_EQ(wrong.frames().size(), 1u);
      // On hang-up the fake closed the connection itself, so no close by the client can be
      // observed there.
      if (!c.fake_hangs_up) {
        EXPECT_TRUE(wrong.wait_for_peer_closes(1)) << "the failed candidate is closed";
      }
    }
  }
}

// With no reply, the pending read must give up after EXCHANGE_TIME_LIMIT with ETIMEDOUT (os error
// 110), close the pipe, and leave the next ping to open a second connection.
TEST_F(DiscordClientTest, ASilentDiscordTimesOutAndTheNextSendReconnects) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool silent_handshake;
    int answered_pings;  // before the fake stops answering
  };
  const std::vector<Case> cases = {
      {"silent from the handshake on", true, 0},
      {"silent after the handshake", false, 0},
      {"silent after the first reply", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscordTestDir case_dir;
    // client and st are declared before call, so the background call, whose lambda captures both
    // by reference, is destroyed before them; discord, declared last, is destroyed first.
    DiscordClient client(APP_ID);
    Status st = Status::ok();
    std::optional<testing::BackgroundCall> call;
    FakeDiscord discord(case_dir.path());
    if (c.silent_handshake) discord.set_handshake_reply(FakeReply::silent());
    // The pings answered before silence set in; with 0 and an answered handshake, the silent
    // exchange is the first PING.
    for (int i = 0; i < c.answered_pings; ++i) ASSERT_TRUE(client.ping());
    discord.set_frame_reply(FakeReply::silent());

    // The ping runs on a background thread so the test can bound its wait and fail rather than
    // hang.
    call.emplace([&] { st = client.ping(); });
    ASSERT_TRUE(call->wait_for(EXCHANGE_TIME_LIMIT + 10s)) << "the exchange has no time limit";
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "read header: Connection timed out (os error 110)");
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(discord.wait_for_peer_closes(1)) << "the timed-out connection is closed";

    // Restoring normal replies; the next ping must reconnect, so the fake counts two connections.
    discord.set_handshake_reply(FakeReply::ready());
    discord.set_frame_reply(FakeReply::echo());
    ASSERT_TRUE(client.ping());
    EXPECT_EQ(discord.connections_accepted(), 2);
  }
}

// Handshakes that reached `discord`, one per connection that was used.
int handshakes(FakeDiscord& discord) {
  // The handshake is opcode 0, and each connection the client used sends exactly one.
  auto frames = discord.frames();
  auto is_handshake = [](const auto& f) { return f.opcode == 0; };
  return static_cast<int>(std::count_if(frames.begin(), frames.end(), is_handshake));
}

// A Discord that is busy or starting up may take most of a second to answer
// the handshake. Alone, it has the whole exchange's time, and a socket file
// that nobody listens on does not take a share of it.
TEST_F(DiscordClientTest, ASlowHandshakeHasAllTheTimeLeft) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool stale_at_zero;
    std::chrono::milliseconds delay;
  };
  // 900 ms alone, and 1500 ms when a refused socket comes first; both must fit inside the
  // exchange's time for the test to pass.
  for (const auto& c : {Case{"alone", false, 900ms}, Case{"behind a stale socket file", true, 1500ms}}) {
    SCOPED_TRACE(c.name);
    DiscordTestDir case_dir;
    if (c.stale_at_zero) testing::make_stale_socket(case_dir.path() + "/discord-ipc-0");
    FakeDiscord slow(case_dir.path(), c.stale_at_zero ? 1 : 0);
    slow.set_handshake_reply(FakeReply::ready().after(c.delay));
    DiscordClient client(APP_ID);
    auto st = client.ping();
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(client.is_connected());
    EXPECT_EQ(slow.connections_accepted(), 1);
  }
}

// A second client that hangs holds discord-ipc-0: it accepts but never
// answers a handshake. It costs only its share of the exchange's time, so the
// working Discord at discord-ipc-1 is found behind it at every connect, and
// the hung one is asked first each time, since the order is always the index.
TEST_F(DiscordClientTest, AHungListenerAtAnEarlierIndexHidesNothing) {
  // Trace: ping 1 times out on hung after its share and connects to working (1 handshake each);
  // ping 2 reuses that pipe; after a restart, one ping fails on the dead pipe and the next
  // reconnects, again asking hung first (2 each); once working is gone, one ping fails on the old
  // pipe without connecting, the next asks only hung and times out (3); when hung answers, it is
  // used (4).
  FakeDiscord hung(dir.path(), 0);
  hung.set_handshake_reply(FakeReply::silent());
  std::optional<FakeDiscord> working(std::in_place, dir.path(), 1);
  DiscordClient client(APP_ID);

  auto st = client.ping();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(handshakes(*working), 1);
  EXPECT_EQ(handshakes(hung), 1);
  EXPECT_TRUE(hung.wait_for_peer_closes(1)) << "the timed-out candidate is closed";
  ASSERT_TRUE(client.ping()) << "the open pipe is used";

  working->drop_connections();  // Discord restarts
  EXPECT_FALSE(client.ping());
  st = client.ping();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(handshakes(*working), 2);
  EXPECT_EQ(handshakes(hung), 2) << "asked first again";

  working.reset();  // Discord quits
  st = client.ping();
  ASSERT_FALSE(st);
  // This failure comes from the dead pipe, so no candidate was asked.
  EXPECT_EQ(handshakes(hung), 2) << "the old pipe fails first";
  st = client.ping();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "read header: Connection timed out (os error 110)");
  EXPECT_EQ(handshakes(hung), 3);

  hung.set_handshake_reply(FakeReply::ready());
  st = client.ping();
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(client.is_connected());
  EXPECT_EQ(handshakes(hung), 4);
}

// One slow moment at discord-ipc-0 sends the activity to discord-ipc-1 for
// that connection only: the next connect asks discord-ipc-0 first again.
TEST_F(DiscordClientTest, AFailedHandshakeDoesNotMoveTheActivityForGood) {
  using namespace std::chrono_literals;
  FakeDiscord first(dir.path(), 0);
  // An answer arriving only after the whole EXCHANGE_TIME_LIMIT exceeds discord-ipc-0's share, so
  // the client falls back to discord-ipc-1.
  first.set_handshake_reply(FakeReply::ready().after(EXCHANGE_TIME_LIMIT));
  FakeDiscord second(dir.path(), 1);
  DiscordClient client(APP_ID);

  auto st = client.ping();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(handshakes(second), 1) << "the slow one timed out";

  first.set_handshake_reply(FakeReply::ready());
  first.drop_connections();  // both restart
  second.drop_connections();
  // Both fakes dropped the pipe: this ping fails on it, and the next one reconnects from index 0.
  EXPECT_FALSE(client.ping());
  st = client.ping();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(handshakes(first), 2);
  // The PING, opcode 3, was the last frame discord-ipc-0 received, so this connection was used.
  EXPECT_EQ(first.frames().back().opcode, 3u) << "the ping went to discord-ipc-0";
  EXPECT_EQ(handshakes(second), 1);
}

// Only evt equal to "ERROR", case for case, fails the exchange; data.code and data.message make up
// the text, with "unknown" and an empty message when data is absent. In every case the connection
// stays open and is reused.
TEST_F(DiscordClientTest, AnErrorReplyFailsTheExchangeButKeepsThePipe) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"code and message", FakeReply::error(4000, "child \"activity\" fails"),
       "discord error 4000: child \"activity\" fails"},
      {"no data", FakeReply::frame(1, R"({"cmd":"SET_ACTIVITY","evt":"ERROR","nonce":"n"})"),
       "discord error unknown: "},
      {"Discord's usual answer", FakeReply::frame(1, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":"n"})"),
       std::nullopt},
      {"an event named otherwise", FakeReply::frame(1, R"({"evt":"error"})"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscordTestDir case_dir;
    FakeDiscord discord(case_dir.path());
    discord.set_frame_reply(c.reply);
    DiscordClient client(APP_ID);
    // send connects on demand, so this call also performs the handshake.
    auto st = client.send(Opcode::Frame, {{"cmd", "SET_ACTIVITY"}});
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), *c.error);
    } else {
      EXPECT_TRUE(st) << st.error();
    }
    EXPECT_TRUE(client.is_connected());
    discord.set_frame_reply(FakeReply::echo());
    ASSERT_TRUE(client.ping());
    EXPECT_EQ(discord.connections_accepted(), 1);
  }
}

TEST_F(DiscordClientTest, ReadyAmongOtherMembersIsAccepted) {
  FakeDiscord discord(dir.path());
  // Only evt is checked; extra members do not matter.
  discord.set_handshake_reply(FakeReply::frame(1, R"({"config":{},"data":[1],"evt":"READY","x":null})"));
  DiscordClient client(APP_ID);
  ASSERT_TRUE(client.ping());
}

// Replies to ordinary frames are only read, not checked: opcode 9 and a body that is not JSON
// still count as success. Three frames: the handshake, X and Y.
TEST_F(DiscordClientTest, ReplyContentIsNotJudgedAndThePipeIsKept) {
  FakeDiscord discord(dir.path());
  discord.set_frame_reply(FakeReply::frame(9, "not json at all"));
  DiscordClient client(APP_ID);
  ASSERT_TRUE(client.send(Opcode::Frame, {{"cmd", "X"}}));
  ASSERT_TRUE(client.send(Opcode::Frame, {{"cmd", "Y"}}));
  EXPECT_TRUE(client.is_connected());
  EXPECT_EQ(discord.connections_accepted(), 1);
  EXPECT_EQ(discord.frames().size(), 3u);
}

// A JSON string of n characters serializes to n + 2 bytes with its quotes: MAX_PAYLOAD_BYTES - 2
// gives exactly the limit and is sent; MAX_PAYLOAD_BYTES - 1 gives one byte over, is refused
// before any write, and the client closes its pipe.
TEST_F(DiscordClientTest, PayloadLimitOnTheOpenPipe) {
  FakeDiscord discord(dir.path());
  DiscordClient client(APP_ID);
  ASSERT_TRUE(client.send(Opcode::Frame, json(std::string(MAX_PAYLOAD_BYTES - 2, 'a'))));
  ASSERT_TRUE(discord.wait_for_frames(2));
  EXPECT_EQ(discord.frames().back().payload.size(), MAX_PAYLOAD_BYTES);

  auto st = client.send(Opcode::Frame, json(std::string(MAX_PAYLOAD_BYTES - 1, 'a')));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "discord ipc write failed: payload too large");
  EXPECT_FALSE(client.is_connected());
  ASSERT_TRUE(discord.wait_for_peer_closes(1));
  EXPECT_EQ(discord.frames().size(), 2u);  // nothing of the big one was written
}

TEST_F(DiscordClientTest, FailedExchangesCloseThePipeAndTheNextSendReconnects) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool drop_first;
    std::vector<std::string> expected;  // any one of these
  };
  // Each case breaks the second exchange after one good ping, then checks that the failed pipe was
  // dropped and a fresh connection works.
  const std::vector<Case> cases = {
      {"reply over the limit", FakeReply::oversized(MAX_PAYLOAD_BYTES + 1), false, {"discord frame too large"}},
      {"hang-up instead of a reply", FakeReply::close(), false, {"read header: failed to fill whole buffer"}},
      // Whether the write or the reply read notices the hang-up first is up to the kernel.
      {"peer gone before the write", FakeReply::echo(), true,
       {"discord ipc write failed: Broken pipe (os error 32)", "read header: failed to fill whole buffer",
        "read header: Connection reset by peer (os error 104)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscordTestDir case_dir;
    FakeDiscord discord(case_dir.path());
    DiscordClient client(APP_ID);
    ASSERT_TRUE(client.ping());
    discord.set_frame_reply(c.reply);
    if (c.drop_first) discord.drop_connections();
    auto st = client.ping();
    ASSERT_FALSE(st);
    EXPECT_THAT(c.expected, ::testing::Contains(st.error()));
    EXPECT_FALSE(client.is_connected());

    discord.set_frame_reply(FakeReply::echo());
    ASSERT_TRUE(client.ping());
    EXPECT_EQ(discord.connections_accepted(), 2);
  }
}

// Setting the same id keeps the pipe; a different id drops it without writing a CLOSE frame
// (opcode 2). Frames: handshake and PING on connection 1, then handshake under "42" and PING on
// connection 2.
TEST_F(DiscordClientTest, NewApplicationIdDropsThePipeWithoutClose) {
  FakeDiscord discord(dir.path());
  DiscordClient client(APP_ID);
  ASSERT_TRUE(client.ping());

  client.set_client_id(APP_ID);
  EXPECT_TRUE(client.is_connected());

  client.set_client_id("42");
  EXPECT_FALSE(client.is_connected());
  ASSERT_TRUE(discord.wait_for_peer_closes(1));
  ASSERT_TRUE(client.ping());
  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) EXPECT_NE(f.opcode, 2u);  // never a CLOSE
  EXPECT_EQ(frames[2].connection, 2);
  EXPECT_EQ(frames[2].payload, R"({"client_id":"42","v":1})");
}

// A new id does not wait for the pipe: the exchange that holds it, waiting
// for a Discord that does not answer, is aborted rather than left to time out,
// and the next exchange connects under the new id.
TEST_F(DiscordClientTest, ANewApplicationIdAbortsTheExchangeInProgress) {
  using namespace std::chrono_literals;
  // in_handshake makes the fake silent from the handshake on; otherwise one ping succeeds first
  // and only the following PING goes unanswered.
  struct Case {
    const char* name;
    bool in_handshake;
  };
  for (const auto& c :
       {Case{"waiting for the handshake's reply", true}, Case{"waiting for a PING's reply", false}}) {
    SCOPED_TRACE(c.name);
    DiscordTestDir case_dir;
    DiscordClient client(APP_ID);
    Status held = Status::ok();
    std::optional<testing::BackgroundCall> call;
    FakeDiscord discord(case_dir.path());
    if (c.in_handshake) {
      discord.set_handshake_reply(FakeReply::silent());
    } else {
      ASSERT_TRUE(client.ping());
    }
    discord.set_frame_reply(FakeReply::silent());
    // Counted before the background ping starts, so waiting for one more frame means the ping has
    // written and is blocked on its read.
    std::size_t frames = discord.frames().size();
    call.emplace([&] { held = client.ping(); });
    ASSERT_TRUE(discord.wait_for_frames(frames + 1));

    // Changing the id while the read blocks must cancel it at once: ECANCELED (os error 125), not
    // the timeout.
    client.set_client_id("42");
    EXPECT_FALSE(client.is_connected());
    ASSERT_TRUE(call->wait_for(EXCHANGE_TIME_LIMIT + 10s)) << "hang guard";
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "read header: Operation canceled (os error 125)") << "aborted, not timed out";

    discord.set_handshake_reply(FakeReply::ready());
    discord.set_frame_reply(FakeReply::echo());
    ASSERT_TRUE(client.ping());
    auto got = discord.frames();
    // The second-to-last frame is the new connection's handshake, sent under the new id before the
    // final PING.
    EXPECT_EQ(got[got.size() - 2].payload, R"({"client_id":"42","v":1})");
    EXPECT_EQ(discord.connections_accepted(), 2);
  }
}

// close on a client that never connected neither connects nor logs. After a ping it sends a third
// frame: CLOSE, opcode 2, with "{}".
TEST_F(DiscordClientTest, CloseWritesCloseOnlyWhenOpen) {
  testing::LogCapture log(LevelFilter::Debug);
  FakeDiscord discord(dir.path());
  DiscordClient client(APP_ID);
  client.close();  // closed: nothing happens
  EXPECT_EQ(discord.connections_accepted(), 0);

  ASSERT_TRUE(client.ping());
  client.close();
  EXPECT_FALSE(client.is_connected());
  ASSERT_TRUE(discord.wait_for_frames(3));
  auto frames = discord.frames();
  EXPECT_EQ(frames.back().opcode, 2u);
  EXPECT_EQ(frames.back().payload, "{}");
  EXPECT_TRUE(log.lines().empty());
}

// When the CLOSE write fails because the peer is gone, close still disconnects, and the failure is
// logged once at DEBUG under the target shown.
TEST_F(DiscordClientTest, FailedCloseFrameIsLoggedAtDebugOnly) {
  testing::LogCapture log(LevelFilter::Debug);
  FakeDiscord discord(dir.path());
  DiscordClient client(APP_ID);
  ASSERT_TRUE(client.ping());
  discord.drop_connections();
  client.close();
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"DEBUG tolvin_player_lib::discord::client: "
                                                  "discord close frame failed: Broken pipe (os error 32)"});
}

}  // namespace
}  // namespace tolvin
