# The X11 backend's own cases (GoogleTest) against the stage's X server, run
# first, before anything else holds keys. Sourced by run_e2e.sh; uses from
# e2e_setup.sh: probe (its folder holds x11_backend_tests), out, pass/fail.

backend_tests=$(dirname "$probe")/x11_backend_tests
if "$backend_tests" >"$out/backend.log" 2>&1; then
    pass "X11 backend: $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$out/backend.log") cases"
else
    fail "X11 backend cases"; grep -E '^\[  FAILED|Failure|^Expected|^Value of|^  Actual|^Which is' "$out/backend.log"
fi
