// Any bytes as the information server's reply body, delivered in pieces
// through the client's write callback and then checked, parsed and stored
// as fetch does, in-process:
//  - the callback takes every byte it is given, in order;
//  - an empty body or one containing "error" stores nothing and writes
//    exactly the fetch-failed line;
//  - success writes no line; any other failure writes exactly one line, the
//    parse-failed one, and stores only a leading run of the four members;
//  - on success the stored record is what the body says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "info/software_info.h"
#include "info/software_info_client.h"
#include "sim_world.h"

namespace {

// Texts no body can produce (a parsed string is valid UTF-8, 0xFF never is),
// so that a stored member always shows.
const SoftwareInfo previous{77, "old\xffname", "old\xffversion", "old\xff" "announcement", ""};

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // libcurl hands over the body in pieces of any size, as size * count.
    std::string body;
    std::size_t offset = 0;
    for (std::size_t piece = 1; offset < size; piece = piece % 7 + 1) {
        const std::size_t n = std::min(piece, size - offset);
        char* bytes = const_cast<char*>(input.data()) + offset;
        const std::size_t taken = (piece % 2) ? SoftwareInfoClient::append_body(bytes, 1, n, &body)
                                              : SoftwareInfoClient::append_body(bytes, n, 1, &body);
        FUZZ_REQUIRE(taken == n);
        offset += n;
    }
    FUZZ_REQUIRE(body == input);

    software_info = previous;
    sim::take_diagnostics();
    const bool stored = SoftwareInfoClient::store_reply(body);
    const std::vector<std::string> lines = sim::take_diagnostics();

    if (body.empty() || body.find("error") != std::string::npos) {
        FUZZ_REQUIRE(!stored);
        FUZZ_REQUIRE(lines == std::vector<std::string>{"获取软件信息失败"});
        FUZZ_REQUIRE(software_info.id == previous.id && software_info.name == previous.name &&
                     software_info.version == previous.version &&
                     software_info.announcement == previous.announcement);
        return 0;
    }
    if (!stored) {
        FUZZ_REQUIRE(lines.size() == 1 && starts_with(lines[0], "解析软件信息失败: ") &&
                     lines[0].size() > std::string("解析软件信息失败: ").size());
        // Members are stored in order until the first that fails.
        const bool name = software_info.name != previous.name;
        const bool version = software_info.version != previous.version;
        const bool announcement = software_info.announcement != previous.announcement;
        FUZZ_REQUIRE(!announcement);  // the last member stored means success
        FUZZ_REQUIRE(!version || name);
        return 0;
    }
    FUZZ_REQUIRE(lines.empty());
    const nlohmann::json reply = nlohmann::json::parse(body);
    FUZZ_REQUIRE(reply.is_object());
    FUZZ_REQUIRE(software_info.name == reply.at("name").get<std::string>());
    FUZZ_REQUIRE(software_info.version == reply.at("version").get<std::string>());
    FUZZ_REQUIRE(software_info.announcement == reply.at("announcement").get<std::string>());
    const nlohmann::json& id = reply.at("id");
    FUZZ_REQUIRE(id.is_number() || id.is_boolean());
    if (id.is_number_integer()) FUZZ_REQUIRE(software_info.id == id.get<std::int64_t>());
    return 0;
}
