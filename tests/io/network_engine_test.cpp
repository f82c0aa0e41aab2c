// End to end: a written game makes a server and a socket on loopback, connects through the
// handshake, sends a packet and prints the networking events it gets; another fetches a page
// from a python peer with http_get and prints its event; a third echoes a text message through
// a WebSocket echo peer; a fourth echoes a text and a binary message through the node `ws`
// echo server over ws and over wss with a certificate made at test time; a fifth downloads
// files with http_get_file, one larger than a body held in memory may be; all run by the
// engine binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "io/http_peer.h"
#include "io/node_peer.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

// Object `name` with its create and step code and the code of its asynchronous event `other`
// (62 for HTTP, 68 for networking), and the room the game starts in, holding its one instance.
void AddAsyncObject(GameDataWriter& w, const std::string& name, const std::string& create, const std::string& step,
                    int other, const std::string& async) {
    const std::string prefix = "pwl_Object_" + name + "_";
    ObjectDef o;
    o.name = name;
    o.events = {{0, 0, w.AddCode(prefix + "Create_0", create + End())},
                {3, 0, w.AddCode(prefix + "Step_0", step + End())},
                {7, other, w.AddCode(prefix + "Other_" + std::to_string(other), async + End())}};
    w.AddObject(o);
    w.AddStartRoom(0);
}

// A loopback port free at the time of asking.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

class NetworkEngine : public EngineGameTest {
protected:
    NetworkEngine() : EngineGameTest("/tmp/pw_net_XXXXXX") {}
};

TEST_F(NetworkEngine, AGameConnectsToItsOwnServerAndPrintsTheNetworkEvents) {
    const int port = FreePort();

    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string load = "self.async_load";
    auto find = [&load](const char* key) { return PushText(key) + PushVar(load) + "call.i ds_map_find_value 2\n"; };
    const std::string create =
        Store("self.frame", PushInt(0)) +
        Store("self.s", CallValue("network_create_server", {PushInt(0), PushInt(port), PushInt(4)})) +
        SayWith("server ", PushVar("self.s")) +
        Store("self.c", CallValue("network_create_socket", {PushInt(0)})) +
        SayWith("socket ", PushVar("self.c")) +
        SayWith("connect ", CallValue("network_connect", {PushVar("self.c"), PushText("127.0.0.1"), PushInt(port)})) +
        Store("self.b", CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)})) +
        Call("buffer_write", {PushVar("self.b"), PushInt(11), PushText("hello")}) +
        SayWith("sent ", CallValue("network_send_packet", {PushVar("self.c"), PushVar("self.b"), PushInt(6)}));
    const std::string step = Increment("self.frame") + IfEquals("self.frame", 6, Call("game_end"));
    const std::string other68 =
        Store("self.t", find("type")) + SayWith("net type ", PushVar("self.t")) + SayWith("net id ", find("id")) +
        SayWith("net ip ", find("ip")) + SayWith("net port ", find("port")) +
        IfEquals("self.t", 1, SayWith("net socket ", find("socket"))) +
        IfEquals("self.t", 3,
                 SayWith("net size ", find("size")) +
                     SayWith("net text ", CallValue("buffer_read", {find("buffer"), PushInt(11)})));

    AddAsyncObject(w, "obj_net", create, step, 68, other68);
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"server", "socket", "connect", "sent", "net "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::string p = std::to_string(port);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"server 0", "socket 1", "connect 0", "sent 18", "net type 1",
                                                  "net id 0", "net ip 127.0.0.1", "net port " + p, "net socket 2",
                                                  "net type 3", "net id 2", "net ip 127.0.0.1", "net port " + p,
                                                  "net size 6", "net text hello"}))
        << run.all;
}

TEST_F(NetworkEngine, AGameFetchesAPageWithHttpGetAndPrintsItsEvent) {
    httptest::HttpPeer peer;
    ASSERT_GT(peer.Port(), 0) << "python3 peer did not start";
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string load = "self.async_load";
    auto find = [&load](const char* key) { return PushText(key) + PushVar(load) + "call.i ds_map_find_value 2\n"; };
    const std::string create = Store("self.frame", PushInt(0)) + Store("self.done", PushInt(0)) +
                               Store("self.req", CallValue("http_get", {PushText(peer.Url("/status/200").c_str())})) +
                               SayWith("http refused ", CallValue("http_get", {PushText("HTTPS://127.0.0.1/")}));
    // Up to ten seconds of frames for the answer.
    const std::string step = Increment("self.frame") + IfEquals("self.done", 1, Call("game_end")) +
                             IfEquals("self.frame", 600, Call("game_end"));
    const std::string other62 =
        Store("self.st", find("status")) +
        IfEquals("self.st", 0,
                 SayWith("http status ", find("status")) +
                     SayWith("http http_status ", find("http_status")) + SayWith("http result ", find("result")) +
                     Store("self.done", PushInt(1)));
    AddAsyncObject(w, "obj_http", create, step, 62, other62);
    EngineRunOptions options;
    options.errorConsoleApart = true;
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"http "}, options);
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"http refused -1", "http status 0",
                                                  "http http_status 200", "http result status 200"}))
        << run.all;
}

// The files named `leaf` and the side files (".part") anywhere under `root`.
std::vector<fs::path> FilesNamed(const fs::path& root, const std::string& leaf) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (name == leaf || (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)) found.push_back(it->path());
    }
    return found;
}

// The most resident memory the process has had (VmHWM) in KB, read until it ends.
long PeakResidentKbUntilEnd(int pid) {
    long peak = 0;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        std::ifstream in(status);
        std::string line;
        bool zombie = !in;
        while (std::getline(in, line)) {
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) zombie = true;
        }
        if (zombie) return peak;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A game downloads a file with http_get_file and prints its event's status, or ends 30 frames
// in while the body still comes. A body of 80 MiB, past the 64 MiB a body held in memory
// may have, lands whole and byte for byte, and the engine's peak memory stays within 24 MiB of
// the same game's with a body of a kilobyte (judged in the release build, where peaks compare); the game's end part-way leaves no file and no
// side file. The body's byte i is i % 251.
TEST_F(NetworkEngine, AGameDownloadsAFileLargerThanABodyHeldInMemory) {
    httptest::HttpPeer peer;
    ASSERT_GT(peer.Port(), 0) << "python3 peer did not start";
    const struct Case {
        const char* what;
        std::string path;
        size_t size;  // of the file that lands; 0: none does
        std::vector<std::string> lines;
    } cases[] = {
        {"a kilobyte", "/pattern/1024", 1024, {"dl status 0"}},
        {"80 MiB", "/pattern/" + std::to_string(80 << 20), size_t{80} << 20, {"dl status 0"}},
        {"the game's end part-way", "/drip/8388608", 0, {"dl ended"}},
    };
    long peakKb[2] = {0, 0};
    for (size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.what);
        for (const fs::path& old : FilesNamed(dir, "down.bin")) fs::remove(old);
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string find = PushText("status") + PushVar("self.async_load") + "call.i ds_map_find_value 2\n";
        const std::string create = Store("self.frame", PushInt(0)) + Store("self.done", PushInt(0)) +
                                   Store("self.req", CallValue("http_get_file", {PushText(peer.Url(c.path)), PushText("down.bin")}));
        const bool endsPartWay = c.size == 0;
        const std::string step = Increment("self.frame") + IfEquals("self.done", 1, Call("game_end")) +
                                 IfEquals("self.frame", endsPartWay ? 30 : 600, Say("dl ended") + Call("game_end"));
        // Status 1 is a progress event; 0 and -1 end the request.
        const std::string other62 = Store("self.st", find) +
                                    IfEquals("self.st", 0, Say("dl status 0") + Store("self.done", PushInt(1))) +
                                    IfEquals("self.st", -1, Say("dl status -1") + Store("self.done", PushInt(1)));
        AddAsyncObject(w, "obj_dl", create, step, 62, other62);
        long peak = 0;
        const EngineOutcome run =
            RunEngineWatched(PW_ENGINE_BINARY, dir, w.Build(), {"dl "}, {}, [&](int pid) { peak = PeakResidentKbUntilEnd(pid); });
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, c.lines) << run.all;
        const std::vector<fs::path> files = FilesNamed(dir, "down.bin");
        if (row < 2) peakKb[row] = peak;
        if (endsPartWay) {
            EXPECT_TRUE(files.empty()) << files.front();
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), "down.bin");
        std::ifstream in(files[0], std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(got.size(), c.size);
        size_t same = 0;
        while (same < got.size() && static_cast<uint8_t>(got[same]) == same % 251) ++same;
        EXPECT_EQ(same, got.size()) << "the first byte that differs";
    }
    RecordProperty("peak_kb_small", static_cast<int>(peakKb[0]));
    RecordProperty("peak_kb_large", static_cast<int>(peakKb[1]));
    EXPECT_GT(peakKb[0], 0);
    if (kPeaksCompare) {
        EXPECT_LE(peakKb[1] - peakKb[0], 24 * 1024);
    }
}

TEST_F(NetworkEngine, AGameEchoesAWebSocketMessageThroughAnEchoPeer) {
    httptest::HttpPeer peer("", "", "ws_peer.py");
    ASSERT_GT(peer.Port(), 0) << "python3 peer did not start";
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.Port()) + "/echo";
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string load = "self.async_load";
    auto find = [&load](const char* key) { return PushText(key) + PushVar(load) + "call.i ds_map_find_value 2\n"; };
    const std::string create =
        Store("self.frame", PushInt(0)) + Store("self.done", PushInt(0)) +
        Store("self.c", CallValue("network_create_socket", {PushInt(6)})) + SayWith("ws socket ", PushVar("self.c")) +
        SayWith("ws connect ", CallValue("network_connect_raw", {PushVar("self.c"), PushText(url.c_str()), PushInt(0)})) +
        Store("self.b", CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)})) +
        Call("buffer_write", {PushVar("self.b"), PushInt(11), PushText("hello ws")}) +
        SayWith("ws sent ", CallValue("network_send_raw", {PushVar("self.c"), PushVar("self.b"), PushInt(9), PushInt(2)}));
    // Up to ten seconds of frames for the echo.
    const std::string step = Increment("self.frame") + IfEquals("self.done", 1, Call("game_end")) +
                             IfEquals("self.frame", 600, Call("game_end"));
    const std::string other68 =
        Store("self.t", find("type")) + SayWith("ws type ", PushVar("self.t")) +
        IfEquals("self.t", 3,
                 SayWith("ws id ", find("id")) + SayWith("ws message_type ", find("message_type")) +
                     SayWith("ws size ", find("size")) +
                     SayWith("ws text ", CallValue("buffer_read", {find("buffer"), PushInt(11)})) +
                     Store("self.done", PushInt(1)));
    AddAsyncObject(w, "obj_ws", create, step, 68, other68);
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"ws "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ws socket 0", "ws connect 0", "ws sent 9", "ws type 3", "ws id 0",
                                                  "ws message_type 2", "ws size 9", "ws text hello ws"}))
        << run.all;
}

// The node echo server's game: connects to `url`, sends the text "hello node" (with its
// terminating zero) and the four bytes 0, 1, 128, 255 as a binary message, prints each echo
// its networking event brings and ends after the second (or after ten seconds of frames).
std::vector<uint8_t> NodeEchoGame(const std::string& url) {
    GameDataWriter w;
    w.header().lastInstanceId = 100100;
    const std::string load = "self.async_load";
    auto find = [&load](const char* key) { return PushText(key) + PushVar(load) + "call.i ds_map_find_value 2\n"; };
    std::string writeBytes;
    for (int byte : {0, 1, 128, 255}) writeBytes += Call("buffer_write", {PushVar("self.bin"), PushInt(1), PushInt(byte)});
    const std::string create =
        Store("self.frame", PushInt(0)) + Store("self.done", PushInt(0)) +
        Store("self.c", CallValue("network_create_socket", {PushInt(url.rfind("wss", 0) == 0 ? 7 : 6)})) +
        SayWith("ws socket ", PushVar("self.c")) +
        SayWith("ws connect ", CallValue("network_connect_raw", {PushVar("self.c"), PushText(url), PushInt(0)})) +
        Store("self.b", CallValue("buffer_create", {PushInt(16), PushInt(1), PushInt(1)})) +
        Call("buffer_write", {PushVar("self.b"), PushInt(11), PushText("hello node")}) +
        SayWith("ws sent text ",
                CallValue("network_send_raw", {PushVar("self.c"), PushVar("self.b"), PushInt(11), PushInt(2)})) +
        Store("self.bin", CallValue("buffer_create", {PushInt(4), PushInt(0), PushInt(1)})) + writeBytes +
        SayWith("ws sent binary ",
                CallValue("network_send_raw", {PushVar("self.c"), PushVar("self.bin"), PushInt(4), PushInt(1)}));
    const std::string step = Increment("self.frame") + IfEquals("self.done", 2, Call("game_end")) +
                             IfEquals("self.frame", 600, Call("game_end"));
    std::string readBytes;
    for (int i = 0; i < 4; ++i) readBytes += SayWith("ws byte ", CallValue("buffer_read", {PushVar("self.rb"), PushInt(1)}));
    const std::string other68 =
        Store("self.t", find("type")) + SayWith("ws type ", PushVar("self.t")) +
        IfEquals("self.t", 3,
                 SayWith("ws id ", find("id")) + Store("self.mt", find("message_type")) +
                     SayWith("ws message_type ", PushVar("self.mt")) + SayWith("ws size ", find("size")) +
                     Store("self.rb", find("buffer")) +
                     IfEquals("self.mt", 2, SayWith("ws text ", CallValue("buffer_read", {PushVar("self.rb"), PushInt(11)}))) +
                     IfEquals("self.mt", 1, readBytes) + Increment("self.done"));
    AddAsyncObject(w, "obj_ws", create, step, 68, other68);
    return w.Build();
}

TEST_F(NetworkEngine, AGameEchoesTextAndBinaryThroughTheNodePeerOverWsAndWss) {
    ASSERT_EQ(nodetest::Missing(), "");
    httptest::CertificateFolder certs("pw_net_node_");
    ASSERT_TRUE(httptest::MakeSelfSigned(certs.Root().string())) << "openssl could not make a certificate";
    const std::string cert = (certs.Root() / "cert.pem").string(), key = (certs.Root() / "key.pem").string();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        nodetest::NodePeer peer("ws_echo.js", tls ? std::vector<std::string>{cert, key} : std::vector<std::string>{});
        const int port = peer.Port();
        ASSERT_GT(port, 0) << "the node echo server printed no port";
        const std::string url = std::string(tls ? "wss" : "ws") + "://localhost:" + std::to_string(port) + "/echo";
        EngineRunOptions options;
        // The engine trusts the certificate made here only through the CA file it is given.
        if (tls) options.environment = {{"SSL_CERT_FILE", cert}};
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, NodeEchoGame(url), {"ws "}, options);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"ws socket 0", "ws connect 0", "ws sent text 11",
                                                      "ws sent binary 4", "ws type 3", "ws id 0", "ws message_type 2",
                                                      "ws size 11", "ws text hello node", "ws type 3", "ws id 0",
                                                      "ws message_type 1", "ws size 4", "ws byte 0", "ws byte 1",
                                                      "ws byte 128", "ws byte 255"}))
            << run.all;
    }
}

}  // namespace
