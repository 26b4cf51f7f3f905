# Sourced by the scripts that run the Windows tests under Wine.
#
# A wineserver, and Wine's services beside it, started by a test inherit
# that test's output pipe and hold it open until they exit, so ctest counts
# the test as running until long after it ended (each of two 0.1-s tests
# took 2.6 s; a 13-s test took 50 s). Started here, with nothing inherited,
# they serve every test and linger a minute past the last.
start_wineserver() {
  wineserver -p 60 </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# Wine 8 now and then crashes a Windows program with SIGSEGV as it exits,
# after its last line (docs/maintainers.md): a test whose GoogleTest output
# ended in "[  PASSED  ]" and then crashed passed. Given ctest's output and
# its build folder, prints the tests that failed so, one a line, and fails
# when there are none or any test failed otherwise; those are to be run
# again once.
passed_then_crashed() { # ctest-output build-dir
  local failed crashed name
  failed=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (\(.*\))$/\2 \1/p' "$1")
  [ -n "$failed" ] || return 1
  if grep -qv '^SEGFAULT ' <<<"$failed"; then return 1; fi
  crashed=$(sed 's/^SEGFAULT //' <<<"$failed")
  while IFS= read -r name; do
    # The test's output block in ctest's log, from its header to its end.
    awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Testing: / { inside = substr($0, index($0, ": ") + 2) == name }
      inside && /^<end of output>$/ { inside = 0 }
      inside && /^\[  PASSED  \]/ { found = 1 }
      END { exit !found }' "$2/Testing/Temporary/LastTest.log" || return 1
  done <<<"$crashed"
  printf '%s\n' "$crashed"
}
