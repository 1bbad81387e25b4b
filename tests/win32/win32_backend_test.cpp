// The Windows backend against the real system (wine in CI): what the core
// relies on from keybd_event, GetAsyncKeyState, MapVirtualKeyW,
// GetKeyNameTextA, the file system of drive C, the stderr encoding and the
// foreground program.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "config/key_config.h"
#include "config/key_names.h"
#include "macro/key_injector.h"
#include "platform/platform.h"
#include "platform/us_layout.h"
#include "default_file.h"

namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

// A fresh folder under the system's temp folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        path_ = std::string(base) + "hw_win32_test_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempFolder() {
        for (const auto& name : folder_entries(path_)) {
            const std::string file = path_ + "\\" + name;
            SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(file.c_str());
            RemoveDirectoryA(file.c_str());
        }
        RemoveDirectoryA(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

using test_support::default_file;

struct KeyCase {
    std::uint16_t vk;
    std::uint32_t scan;
    const char* name;
};
// The six default keys on a US layout.
const KeyCase default_keys[] = {
    {90, 0x2C, "Z"}, {88, 0x2D, "X"}, {82, 0x13, "R"}, {112, 0x3B, "F1"}, {16, 0x2A, "Shift"}, {113, 0x3C, "F2"},
};

TEST(Win32Keyboard, ScanCodesAndNamesOfTheDefaultKeys) {
    for (const auto& k : default_keys) {
        EXPECT_EQ(platform::scan_code_of(k.vk), k.scan) << k.vk;
        EXPECT_EQ(key_display_name(k.vk), k.name) << k.vk;
    }
    // The name comes from the scan code alone: the extended bit stays clear.
    EXPECT_EQ(platform::key_name_text(0x2C << 16), "Z");
    EXPECT_EQ(platform::key_name_text(0), "");
    EXPECT_EQ(platform::scan_code_of(255), 0u);
    EXPECT_EQ(key_display_name(255), "");
}

TEST(Win32Keyboard, UsLayoutTableAgreesWithTheSystemScanCodes) {
    // The sim and Linux backends answer from this table; it must be what the
    // system says. Letters, digits, function keys, modifiers, Enter, Esc, Space.
    std::vector<std::uint32_t> codes = {8, 9, 13, 16, 17, 18, 20, 27, 32, 160, 161, 162, 164};
    for (std::uint32_t c = '0'; c <= '9'; ++c) codes.push_back(c);
    for (std::uint32_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
    for (std::uint32_t c = 112; c <= 123; ++c) codes.push_back(c);  // F1..F12
    for (std::uint32_t c : codes) EXPECT_EQ(us_layout::scan_code_of(c), platform::scan_code_of(c)) << c;
}

TEST(Win32Keyboard, KeptScanCodesMatchTheSystemOnAnotherThread) {
    // This thread asks first (as the monitor does when it presses a key);
    // a new thread (as a release watcher) then gets the same answers as its
    // own layout query, for every code.
    std::vector<std::uint32_t> first(256), system(256), later(256);
    for (std::uint32_t c = 0; c < 256; ++c) first[c] = platform::scan_code_of(c);
    std::thread([&] {
        for (std::uint32_t c = 0; c < 256; ++c) {
            later[c] = platform::scan_code_of(c);
            system[c] = MapVirtualKeyW(c, MAPVK_VK_TO_VSC);
        }
    }).join();
    EXPECT_EQ(later, system);
    EXPECT_EQ(first, system);
}

TEST(Win32Keyboard, ScanCodesFromManyThreadsAtOnceMatchTheSystem) {
    // The monitor, a watcher and the GUI thread ask at once; no lock orders
    // them. Codes past 255 are asked of the system as they are.
    std::vector<std::uint32_t> system(300);
    for (std::uint32_t c = 0; c < system.size(); ++c) system[c] = MapVirtualKeyW(c, MAPVK_VK_TO_VSC);
    std::vector<std::vector<std::uint32_t>> got(6, std::vector<std::uint32_t>(system.size()));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < static_cast<int>(got.size())) std::this_thread::yield();
            for (std::size_t i = 0; i < system.size(); ++i) {
                const std::size_t c = (i + t * 53) % system.size();
                got[t][c] = platform::scan_code_of(static_cast<std::uint32_t>(c));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& answers : got) EXPECT_EQ(answers, system);
}

TEST(Win32Threads, ATimeCriticalThreadRunsAtPriorityFifteen) {
    bool granted = false;
    int priority = 0;
    std::thread([&] {
        granted = platform::make_current_thread_time_critical();
        priority = GetThreadPriority(GetCurrentThread());
    }).join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);  // the caller's own only
}

TEST(Win32Keyboard, InjectedKeysRoundTripThroughTheAsyncKeyState) {
    for (const auto& k : default_keys) {
        ASSERT_FALSE(platform::is_key_down(k.vk)) << k.vk;
        KeyInjector::press_key(k.vk);
        EXPECT_TRUE(platform::is_key_down(k.vk)) << k.vk;
        KeyInjector::release_key(k.vk);
        EXPECT_FALSE(platform::is_key_down(k.vk)) << k.vk;
    }
}

TEST(Win32Keyboard, GenericShiftReadsDownWithTheLeftShift) {
    // Key capture sees the generic code first because the system reports it
    // together with the side-specific one.
    KeyInjector::press_key(16);
    EXPECT_TRUE(platform::is_key_down(16));
    EXPECT_TRUE(platform::is_key_down(160));
    EXPECT_FALSE(platform::is_key_down(161));
    KeyInjector::release_key(16);
    EXPECT_FALSE(platform::is_key_down(16));
    EXPECT_FALSE(platform::is_key_down(160));
}

TEST(Win32Keyboard, CodesOutsideTheByteRangeAreNeverDown) {
    KeyInjector::press_key(90);
    EXPECT_TRUE(platform::is_key_down(90));  // otherwise the rest proves nothing
    for (std::int32_t code : {90 + 256, 90 + 65536, -1, 256}) EXPECT_FALSE(platform::is_key_down(code)) << code;
    KeyInjector::release_key(90);
}

// These tests own C:\TALMERIX while they run. Under wine that is a throwaway
// prefix; on a real machine the user's own file is put back afterwards.
class Win32ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        had_folder_ = GetFileAttributesA("C:\\TALMERIX") != INVALID_FILE_ATTRIBUTES;
        had_file_ = GetFileAttributesA("C:\\TALMERIX\\dunk_config.json") != INVALID_FILE_ATTRIBUTES;
        if (had_file_) saved_ = read_bytes("C:\\TALMERIX\\dunk_config.json");
    }
    void TearDown() override {
        if (had_file_) {
            platform::make_directory("C:\\TALMERIX");
            platform::replace_file("C:\\TALMERIX\\dunk_config.json", saved_);
        } else {
            DeleteFileA("C:\\TALMERIX\\dunk_config.json");
            if (!had_folder_) RemoveDirectoryA("C:\\TALMERIX");
        }
    }

private:
    bool had_folder_ = false;
    bool had_file_ = false;
    std::string saved_;
};

TEST_F(Win32ConfigFile, FirstLoadCreatesFolderAndDefaultFileOnDriveC) {
    ASSERT_EQ(platform::config_directory(), "C:\\TALMERIX");
    ASSERT_EQ(ConfigStore::path(), "C:\\TALMERIX\\dunk_config.json");
    DeleteFileA("C:\\TALMERIX\\dunk_config.json");
    if (!RemoveDirectoryA("C:\\TALMERIX") && GetFileAttributesA("C:\\TALMERIX") != INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "C:\\TALMERIX holds other files";
    ASSERT_EQ(GetFileAttributesA("C:\\TALMERIX"), INVALID_FILE_ATTRIBUTES);

    key_config.tool_enabled = true;
    ConfigStore::load();

    EXPECT_EQ(read_bytes("C:\\TALMERIX\\dunk_config.json"), default_file);
    // The temporary file of the crash-safe write is gone.
    EXPECT_EQ(folder_entries("C:\\TALMERIX"), std::vector<std::string>{"dunk_config.json"});
}

TEST_F(Win32ConfigFile, SaveReplacesTheFileWithTheCurrentValues) {
    ConfigStore::load();
    key_config.shortcut_key = 300;
    key_config.tool_enabled = false;
    ConfigStore::save();
    const std::string saved = read_bytes("C:\\TALMERIX\\dunk_config.json");
    key_config.reset_keys_and_dunk_type();
    key_config.tool_enabled = true;
    ConfigStore::save();

    EXPECT_NE(saved.find("    \"shortcut_key\": 300,\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("    \"tool_enabled\": false,\r\n"), std::string::npos) << saved;
    EXPECT_EQ(read_bytes("C:\\TALMERIX\\dunk_config.json"), default_file);
}

// Another program holds the file open without read sharing (but lets others
// write and delete it, so a save could rename over it): that is not a
// missing file. The load uses the defaults and says so; no save of the run
// replaces the file, even once the other program has let go.
TEST_F(Win32ConfigFile, AFileHeldWithoutReadSharingIsLeftForTheRun) {
    const char* path = "C:\\TALMERIX\\dunk_config.json";
    platform::make_directory("C:\\TALMERIX");
    const std::string key_82 = "\"shortcut_key\": 82";
    std::string typed = default_file;
    typed.replace(typed.find(key_82), key_82.size(), "\"shortcut_key\": 69");
    ASSERT_TRUE(platform::replace_file(path, typed));
    const HANDLE held = CreateFileA(path, GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    if (FILE* f = std::fopen(path, "rb")) {
        std::fclose(f);
        CloseHandle(held);
        GTEST_SKIP() << "the system lets the file be read while held without read sharing";
    }

    key_config.shortcut_key = 70;
    ConfigStore::load();
    EXPECT_EQ(key_config.shortcut_key.load(), 82);
    EXPECT_EQ(ConfigStore::load_warning(), "配置文件无法打开，已改用默认设置；原文件保留，暂不覆盖");
    key_config.shortcut_key = 71;
    ConfigStore::save();
    EXPECT_TRUE(ConfigStore::save_failing());
    CloseHandle(held);
    ConfigStore::save();
    EXPECT_EQ(read_bytes(path), typed);

    ConfigStore::load();  // the file readable again: this run's loads end it
    EXPECT_EQ(key_config.shortcut_key.load(), 69);
    EXPECT_EQ(ConfigStore::load_warning(), "");
    ConfigStore::save();
    EXPECT_FALSE(ConfigStore::save_failing());
    key_config.reset_keys_and_dunk_type();
}

TEST(Win32Files, MakeDirectory) {
    TempFolder temp;
    const std::string dir = temp.path() + "\\sub";
    EXPECT_TRUE(platform::make_directory(dir));
    EXPECT_TRUE(platform::make_directory(dir));  // existing folder: still true
    EXPECT_FALSE(platform::make_directory(temp.path() + "\\missing\\sub"));  // one level only
    ASSERT_TRUE(platform::replace_file(temp.path() + "\\file", "x"));
    EXPECT_FALSE(platform::make_directory(temp.path() + "\\file"));  // a file is in the way
    RemoveDirectoryA(dir.c_str());
}

TEST(Win32Files, ReplaceFileSwapsContentsOrLeavesTheOldFileAlone) {
    TempFolder temp;
    const std::string file = temp.path() + "\\data.json";
    ASSERT_TRUE(platform::replace_file(file, "old contents, longer than the new\r\n"));
    ASSERT_TRUE(platform::replace_file(file, std::string("new\0bytes\n", 10)));
    EXPECT_EQ(read_bytes(file), std::string("new\0bytes\n", 10));  // binary: no CR added, no truncation at 0

    // A target that cannot be replaced (another program has it open without
    // sharing) keeps its bytes, and no temporary file is left behind.
    HANDLE locked = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::replace_file(file, "lost"));
    CloseHandle(locked);
    EXPECT_EQ(read_bytes(file), std::string("new\0bytes\n", 10));
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"data.json"});

    // A missing folder: nothing is written anywhere.
    EXPECT_FALSE(platform::replace_file(temp.path() + "\\missing\\data.json", "x"));
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"data.json"});
}

double elapsed_ms(LARGE_INTEGER since) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - since.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Saves that cannot stall: a read-only target fails at once, a target that
// another program holds open (sharing reads and writes, not deletion) is
// saved in place once the short wait for it is over. The times are printed
// for the record, not asserted.
TEST(Win32Files, ReadOnlyOrHeldOpenTargets) {
    TempFolder temp;
    const std::string file = temp.path() + "\\data.json";
    struct Case {
        const char* what;
        DWORD attributes;  // of the target
        DWORD holder_share;  // a second handle's share mode; ~0u: none open
        bool saved;
    };
    const Case cases[] = {
        {"read-only target", FILE_ATTRIBUTE_READONLY, ~0u, false},
        {"target held open, reads and writes shared", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"target held open, nothing shared", FILE_ATTRIBUTE_NORMAL, 0, false},
        {"target held open, deletion shared too", FILE_ATTRIBUTE_NORMAL,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(platform::replace_file(file, "old contents, longer than the new\r\n"));
        ASSERT_TRUE(SetFileAttributesA(file.c_str(), c.attributes));
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.holder_share != ~0u) {
            holder = CreateFileA(file.c_str(), GENERIC_READ, c.holder_share, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        const bool saved = platform::replace_file(file, "new\r\n");
        const double ms = elapsed_ms(start);
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        std::printf("replace_file, %s: %s after %.1f ms\n", c.what, saved ? "saved" : "failed", ms);

        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(read_bytes(file), c.saved ? "new\r\n" : "old contents, longer than the new\r\n");
        EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"data.json"});  // no .tmp left
    }
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Diagnostics, LinesReachStderrInCodePage936) {
    TempFolder temp;
    const std::string capture = temp.path() + "\\stderr.txt";
    std::fflush(stderr);
    const int saved = _dup(2);
    const int fd = _open(capture.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);  // text mode, as a redirected stderr is
    _dup2(fd, 2);
    platform::diagnostic_line("HTTP请求失败: Couldn't connect to server");
    platform::diagnostic_line("获取软件信息失败");
    platform::diagnostic_line("");
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    _close(fd);

    EXPECT_EQ(read_bytes(capture),
              "HTTP\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC: Couldn't connect to server\r\n"
              "\xBB\xF1\xC8\xA1\xC8\xED\xBC\xFE\xD0\xC5\xCF\xA2\xCA\xA7\xB0\xDC\r\n"
              "\r\n");
}

}  // namespace

// The game-only filter's view of the desktop: the foreground window's
// program by its image file name, and a picker list without this program.
TEST(Win32Desktop, ForegroundProgramIsTheImageFileNameAndThePickerSkipsThisProgram) {
    HWND window = CreateWindowExW(0, L"STATIC", L"foreground probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    int changes = 0;
    platform::watch_foreground([&changes] { ++changes; });
    EXPECT_GE(changes, 1);  // once at once, on this thread
    // The backend looks every 50 ms: ask again for up to 2 s (the answer is
    // checked exactly; only its arrival is waited for).
    std::string front;
    for (int i = 0; i < 100 && front != "win32_backend_tests.exe"; ++i) {
        front = platform::foreground_program();
        if (front != "win32_backend_tests.exe") Sleep(20);
    }
    EXPECT_EQ(front, "win32_backend_tests.exe");
    platform::watch_foreground({});
    for (const std::string& name : platform::visible_programs()) EXPECT_NE(name, "win32_backend_tests.exe");
    DestroyWindow(window);
}
