#include "record_export.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace info_server {

std::filesystem::path exported_file(const std::filesystem::path& dir, std::int32_t id) {
    return dir / std::string(api_prefix.substr(1)) / std::to_string(id);
}

void export_records(const Records& records, const std::filesystem::path& dir) {
    const std::filesystem::path folder = exported_file(dir, 0).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error(folder.string() + ": " + ec.message());

    for (const auto& [id, body] : records) {
        const std::filesystem::path file = exported_file(dir, id);
        const std::filesystem::path temporary = folder / ("." + std::to_string(id) + ".tmp");
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        const int write_error = errno;
        if (!out) {
            std::filesystem::remove(temporary, ec);
            throw std::runtime_error(temporary.string() + ": " +
                                     (write_error != 0 ? std::strerror(write_error) : "cannot be written"));
        }
        std::filesystem::rename(temporary, file, ec);
        if (ec) {
            const std::string reason = ec.message();
            std::filesystem::remove(temporary, ec);
            throw std::runtime_error(file.string() + ": " + reason);
        }
    }
}

}  // namespace info_server
