# Finds the libraries every build uses. Cross builds get them from the cache
# that scripts/build-mingw-deps.sh fills (see cmake/mingw-toolchain.cmake).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)

if(HOOPWRIGHT_BUILD_APP)
    if(NOT EXISTS "${HOOPWRIGHT_IMGUI_DIR}/imgui.h")
        message(FATAL_ERROR "Dear ImGui not found in ${HOOPWRIGHT_IMGUI_DIR}; run scripts/install-deps.sh")
    endif()
    add_library(hw_imgui STATIC
        ${HOOPWRIGHT_IMGUI_DIR}/imgui.cpp
        ${HOOPWRIGHT_IMGUI_DIR}/imgui_draw.cpp
        ${HOOPWRIGHT_IMGUI_DIR}/imgui_tables.cpp
        ${HOOPWRIGHT_IMGUI_DIR}/imgui_widgets.cpp
        ${HOOPWRIGHT_IMGUI_DIR}/imgui_demo.cpp)
    target_include_directories(hw_imgui SYSTEM PUBLIC ${HOOPWRIGHT_IMGUI_DIR} ${HOOPWRIGHT_IMGUI_DIR}/backends)
    set_target_properties(hw_imgui PROPERTIES CXX_CLANG_TIDY "")
    target_compile_options(hw_imgui PRIVATE -w)
endif()
