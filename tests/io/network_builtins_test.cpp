// The network family: its 17 rows in order with their counts, the misuse errors with their
// texts, the results of creates, sends, resolves and settings, and sends of bad sizes.
#include <gtest/gtest.h>

#include <cstdio>

#include "io/net_test_support.h"
#include "io/network_builtins.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"

namespace {

using namespace nettest;

// Drives the network builtins by name through the function registry, the way a script call would
// reach them, and compares what comes back as text. SetUp registers the family into an emptied
// registry; Call turns a result or a thrown runtime error into strings; TearDown releases the
// sockets, events, buffers and data structures a test left behind. Registry, socket table and
// settings are process-wide state, so a test that skipped either step would change what the next
// one sees.
class NetworkBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied first so that the family's rows start at index 0, which the test of the order
        // relies on.
        Code_Function_Free();
        Network_RegisterFunctions();
    }
    void TearDown() override {
        Network_FreeAll();
        TakeEvents();
        Async_FreeAll();
        Buffer_FreeAll();
        DS_FreeAll();
        Code_Function_Free();
        // These settings sit outside the tables freed above. A test here sets the timeout to 1234,
        // which would otherwise carry over into later tests.
        g_network_async_connect = false;
        g_network_connect_timeout = 50000;
    }
    static RValue N(double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }
    static RValue S(const std::string& text) {
        RValue v;
        // Gives the value a defined kind before the string is stored in it.
        RValue_SetUndefined(&v);
        RValue_SetString(&v, text.c_str());
        return v;
    }
    // The result as text ("%g" for numbers); a runtime error's text goes to *error.
    std::string Call(const char* name, std::vector<RValue> args, std::string* error = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        // Stands both for a builtin that returns nothing and for one that throws, so a caller that
        // must tell them apart passes `error`.
        std::string out = "<undefined>";
        try {
            EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name;
            if (RValue_Kind(&result) == VALUE_STRING) {
                out = RValue_StringText(&result);
            } else if (RValue_Kind(&result) != VALUE_UNDEFINED) {
                char text[32];
                // "%g" keeps six significant digits: handles, ports and small byte counts come out
                // exact, but 1234567 would read 1.23457e+06.
                std::snprintf(text, sizeof text, "%g", RValue_ToReal(&result));
                out = text;
            }
        } catch (const TWPWLException& e) {
            // Written only on a throw; after a call that succeeds, the caller's string keeps its
            // former text.
            if (error) *error = e.message;
        }
        RValue_Free(&result);
        return out;
    }
};

TEST_F(NetworkBuiltins, RegistersTheSeventeenRowsInOrderWithTheirCounts) {
    const char* names[] = {"network_create_socket",  "network_create_socket_ext", "network_create_server",
                           "network_create_server_raw", "network_connect",        "network_connect_raw",
                           "network_connect_async",  "network_connect_raw_async", "network_send_packet",
                           "network_send_raw",       "network_send_broadcast",    "network_send_udp",
                           "network_send_udp_raw",   "network_resolve",           "network_destroy",
                           "network_set_timeout",    "network_set_config"};
    // Parallel to `names`, entry by entry. A count is not the most a call here may pass:
    // network_send_raw has 3, yet the misuse test gives it a fourth value, the options.
    const int counts[] = {1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 5, 1, 1, 3, 2};
    ASSERT_EQ(Code_Function_Count(), 17);
    for (int i = 0; i < 17; ++i) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(names[i], &index)) << names[i];
        // The index must equal the place in the list, so a row registered out of turn fails even
        // when its name and count are right.
        EXPECT_EQ(index, i) << names[i];
        EXPECT_EQ(Code_Function_GetArgCount(index), counts[i]) << names[i];
    }
}

TEST_F(NetworkBuiltins, MisuseIsReportedWithTheFamilysTexts) {
    // A real TCP socket, so that the network_send_raw rows get as far as the checks on their
    // options.
    const std::string tcp = Call("network_create_socket", {N(0)});
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
        const char* result;
    } cases[] = {
        {"network_create_socket", {2}, "Error: Bluetooth not yet implemented", "<undefined>"},
        {"network_create_server", {0, 0, 1015}, "Maximum number of clients for server must be less than 1014 on this platform", "<undefined>"},
        {"network_create_server", {0, 0, 0}, "Maximum number of clients for server cannot be less than 1", "<undefined>"},
        {"network_create_server", {2, 0, 4}, "Error: Bluetooth not yet implemented", "<undefined>"},
        {"network_create_server", {7, 0, 4}, "Error: WSS not yet implemented", "<undefined>"},
        {"network_set_config", {7, 0}, "network_set_config : unknown parameter", "<undefined>"},
        {"network_send_raw", {std::stod(tcp), 0, 1, 2}, "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket", "<undefined>"},
        {"network_send_raw", {std::stod(tcp), 0, 1, 1}, "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket", "<undefined>"},
        {"network_send_raw", {std::stod(tcp), 0, 1, 3}, "network_send_raw() - Invalid combined use of network_send_binary and network_send_text", "<undefined>"},
        {"network_send_raw", {std::stod(tcp), 0, 1, 4}, "network_send_raw() - Invalid 'options' parameter", "<undefined>"},
        {"network_send_broadcast", {std::stod(tcp), 9, 77, 1}, "Illegal Buffer ID", "<undefined>"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(N(d));
        // Fresh for each case: a call that throws nothing leaves it empty and fails the
        // comparison.
        std::string error;
        Call(c.name, args, &error);
        EXPECT_EQ(error, c.error) << c.name;
    }
    std::string error;
    Call("network_connect", {N(0), S("localhost")}, &error);
    EXPECT_EQ(error, "Illegal argument count");
    error.clear();
    Call("network_connect", {N(-1), S("localhost"), N(1)}, &error);
    EXPECT_EQ(error, "Illegal socket index");
    // The next call expects the same text as the last one, so without this it would pass even if
    // nothing were thrown.
    error.clear();
    Call("network_connect_async", {N(1023), S("localhost"), N(1)}, &error);
    EXPECT_EQ(error, "Illegal socket index");
    // 1014 clients are still accepted, and 1015 in the table above is refused, so the limit
    // includes 1014 whatever the message's "less than" suggests.
    EXPECT_EQ(Call("network_create_server", {N(0), N(0), N(1014)}) != "-1", true);
}

TEST_F(NetworkBuiltins, SendsTakeOnlySizesWithinTheBufferAndReportWhatWent) {
    const std::string server = Call("network_create_server", {N(0), N(0), N(4)});
    // Stops here on failure, since the handle indexes the socket table on the next line.
    ASSERT_NE(server, "-1");
    // The server was asked for port 0, so the port it really listens on is read back from its
    // socket.
    const int port = g_SocketTable[std::stoi(server)].server->listening->port;
    const std::string socket = Call("network_create_socket", {N(0)});
    EXPECT_EQ(Call("network_connect", {S(socket), S("localhost"), N(port)}), "0");
    // Sixteen bytes, which sets the limit in the cases below: 16 is the largest size that goes and
    // 17 is refused.
    const int buffer = Buffer_Create(16, eBuffer_Fixed, 1);
    struct Case {
        const char* name;
        double size;
        const char* result;
    } cases[] = {
        {"network_send_packet", 10, "22"}, {"network_send_packet", 16, "28"}, {"network_send_packet", 0, "12"},
        {"network_send_packet", 17, "-1"}, {"network_send_packet", -1, "-1"}, {"network_send_raw", 5, "5"},
        {"network_send_raw", 17, "-1"},    {"network_send_raw", -3, "-1"},
    };
    // A packet's result counts its 12 byte header: 10 gives 22, and an empty one still sends 12. A
    // raw send reports the payload alone. The socket goes in as the text Call returned, so the
    // builtins also have to take a handle from a string.
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.name, {S(socket), N(buffer), N(c.size)}), c.result) << c.name << " " << c.size;
    // An unknown socket or buffer makes this send return -1, whereas network_send_broadcast throws
    // for its bad buffer in the misuse test.
    EXPECT_EQ(Call("network_send_packet", {N(999), N(buffer), N(1)}), "-1");
    EXPECT_EQ(Call("network_send_packet", {S(socket), N(buffer + 1), N(1)}), "-1");
    // UDP: framed and raw datagrams, a name that does not resolve, bad sizes.
    const std::string udp = Call("network_create_socket", {N(1)});
    Peer peer(false);
    const sockaddr_in any = Peer::Loopback(0);
    // Port 0 lets the system choose a free port, which LocalPort then reports.
    ASSERT_EQ(bind(peer.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const double to = peer.LocalPort();
    // The same 12 byte header goes before a datagram: 4 + 12 = 16, against 4 for the raw send
    // below.
    EXPECT_EQ(Call("network_send_udp", {S(udp), S("127.0.0.1"), N(to), N(buffer), N(4)}), "16");
    EXPECT_EQ(Call("network_send_udp_raw", {S(udp), S("localhost"), N(to), N(buffer), N(4)}), "4");
    // The .invalid domain is reserved and never resolves, so this covers a failed lookup without
    // relying on an outside host.
    EXPECT_EQ(Call("network_send_udp", {S(udp), S("nowhere.invalid"), N(to), N(buffer), N(4)}), "-1");
    EXPECT_EQ(Call("network_send_udp", {S(udp), S("127.0.0.1"), N(to), N(buffer), N(40)}), "-1");
    // Settings and the rest.
    EXPECT_EQ(Call("network_resolve", {S("localhost")}), "127.0.0.1");
    EXPECT_EQ(Call("network_set_config", {N(0), N(1234)}), "0");
    EXPECT_EQ(g_network_connect_timeout, 1234);
    EXPECT_EQ(Call("network_set_config", {N(4), S(socket)}), "0");
    EXPECT_EQ(Call("network_set_timeout", {S(socket), N(200), N(300)}), "0");
    std::string error;
    // The same kind of call on a server handle throws instead of returning a code, hence the check
    // on the text.
    Call("network_set_config", {N(2), S(server)}, &error);
    EXPECT_EQ(error, "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Call("network_create_socket_ext", {N(1), N(0)}) != "-1", true);
    EXPECT_EQ(Call("network_destroy", {S(server)}), "<undefined>");
    // The "<undefined>" above would also come from a throw, so the freed table entry is what
    // proves that the destroy took effect.
    EXPECT_FALSE(g_SocketTable[std::stoi(server)].used);
}

}  // namespace
