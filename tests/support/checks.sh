# Sourced by the shell checks: a scratch directory $tmp removed at exit,
# fail() that reports a failed check and counts it so that every check
# still runs, and finish_checks() that ends the script on the count.

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Exits 1 with "N WHAT check(s) failed" when any check failed, else prints
# the summary line $2.
finish_checks()
{
    if ((failures)); then
        echo "$failures $1 check(s) failed"
        exit 1
    fi
    echo "$2"
}
