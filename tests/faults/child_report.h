// Runs part of a test in a forked child (a fault that must not touch the
// test process: a lowered limit, another user, its own peak memory) and
// brings back what it saw: a plain struct sent whole through a pipe.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>

template <class Report>
struct ChildOutcome {
    Report report{};
    bool whole = false;  // the child ended with 0 and the whole report arrived
    std::string why;     // when not whole: how the child ended

    explicit operator bool() const { return whole; }
};

// `fill(report)` runs in the child, which then sends the report and ends with
// `_exit` (no destructors, no gtest output of its own); `meanwhile()` runs in
// the parent until the report is read (e.g. serving the child's requests).
template <class Report, class Fill, class Meanwhile>
ChildOutcome<Report> run_in_child(Fill fill, Meanwhile meanwhile) {
    static_assert(std::is_trivially_copyable_v<Report>, "the report crosses a pipe as bytes");
    ChildOutcome<Report> outcome;
    int channel[2];
    if (::pipe(channel) != 0) {
        outcome.why = "no pipe";
        return outcome;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        outcome.why = "no fork";
        return outcome;
    }
    if (child == 0) {
        ::close(channel[0]);
        Report report{};
        fill(report);
        const bool sent = ::write(channel[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    meanwhile();
    const ssize_t got = ::read(channel[0], &outcome.report, sizeof outcome.report);
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        outcome.why = "waitpid failed";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.why = WIFSIGNALED(status) ? "child ended by signal " + std::to_string(WTERMSIG(status))
                                          : "child ended with status " + std::to_string(WEXITSTATUS(status));
    } else if (got != static_cast<ssize_t>(sizeof outcome.report)) {
        outcome.why = "report cut short: " + std::to_string(got) + " bytes";
    } else {
        outcome.whole = true;
    }
    return outcome;
}

template <class Report, class Fill>
ChildOutcome<Report> run_in_child(Fill fill) {
    return run_in_child<Report>(fill, [] {});
}
