# Sourced by the test scripts: `mbcheck <args>` runs the checking tool
# (mbcheck-run.sh beside this file) with stdout in $out and stderr in $err,
# and leaves its exit status in $status. The tool's cache is filled on
# first use without a lock, so a run that loses that race with another
# test's run (a rename into the cache or a read of a file being replaced
# fails) is retried.
mbcheck_runner="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/mbcheck-run.sh"
mbcheck() {
  local attempt
  for attempt in 1 2 3; do
    bash "$mbcheck_runner" "$@" >"$out" 2>"$err"
    status=$?
    if [[ $status != 0 ]] && grep -qE 'ENOTEMPTY|EEXIST|ENOENT: no such file or directory, open .*/cache/' "$err" "$out"; then
      sleep 3
      continue
    fi
    return
  done
}
