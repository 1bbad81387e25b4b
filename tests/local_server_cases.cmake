# cmake -P: which built-in server addresses make a local build.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/local_server.cmake)
set(failures 0)
foreach(case
        "http://127.0.0.1:8080|ON" "http://127.0.0.1|ON" "http://127.1.2.3:80/|ON" "http://localhost:8080|ON"
        "https://LOCALHOST/api|ON" "http://[::1]:8080|ON"
        "https://info.example.org|OFF" "http://192.168.1.5:8080|OFF" "https://127.0.0.1.example.org|OFF"
        "http://localhost.example.org|OFF" "https://example.org/127.0.0.1|OFF" "|OFF")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 address)
    list(GET parts 1 expected)
    hoopwright_is_local_server("${address}" local)
    if(NOT local STREQUAL expected)
        message(SEND_ERROR "'${address}': local ${local}, expected ${expected}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures} address(es) classified wrongly")
endif()
