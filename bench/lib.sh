# Shell helpers shared by the bench scripts (sourced, not run): those of all
# the project's scripts (xvfb_start, wait_for).
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
