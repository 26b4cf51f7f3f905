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
