# shellcheck shell=bash
# Sourced by scripts/test-cross and scripts/test-hardening, from the project
# root: their jobs run side by side, each records one summary line with
# report, and run_jobs prints the summary and what the failed jobs' logs say.
# The sourcing script sets all_jobs and job_width (the width of the job
# column) and defines job_NAME for each job and log_excerpt (job log), which
# prints the lines of a failed job's log worth showing.

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Records one summary line and the verdict of a job.
report() {  # job verdict text
  # shellcheck disable=SC2154  # set by the sourcing script
  printf '%-*s %-7s %4s s  %s\n' "$job_width" "$1" "$2" "$(( SECONDS - job_start ))" "$3" \
    >"$results/$1"
}

# "N% tests passed, F tests failed out of T" from a ctest log.
ctest_line() {  # log
  grep -E 'tests passed, [0-9]+ tests failed out of' "$1" | tail -1
}

# True when the job has recorded that it passed or was skipped.
passed() {  # job
  grep -qE '^[a-z0-9-]+ +(ok|SKIPPED) ' "$results/$1" 2>/dev/null
}

# Runs the jobs named (all of them when none is) side by side, prints the
# summary and exits, non-zero when a job failed or ended without a result.
run_jobs() {  # script summary-title job...
  local script=$1 title=$2 job pid log status=0 start
  shift 2
  local jobs_to_run=("$@") pids=()
  [ ${#jobs_to_run[@]} -gt 0 ] || jobs_to_run=("${all_jobs[@]}")
  start=$(date +%s)
  for job in "${jobs_to_run[@]}"; do
    case " ${all_jobs[*]} " in
      *" $job "*) ;;
      *) echo "$script: unknown job '$job' (jobs: ${all_jobs[*]})" >&2; exit 2 ;;
    esac
    ( job_start=$SECONDS; "job_$job" ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done

  echo
  echo "== $title summary ($(( $(date +%s) - start )) s) =="
  for job in "${jobs_to_run[@]}"; do
    if [ -f "$results/$job" ]; then
      cat "$results/$job"
      passed "$job" || status=1
    else
      printf '%-*s %-7s %4s    %s\n' "$job_width" "$job" FAILED "" "ended without a result"
      status=1
    fi
  done
  # The logs of the failed jobs, shortened.
  for job in "${jobs_to_run[@]}"; do
    [ -f "$results/$job" ] && ! passed "$job" || continue
    log=$(sed -n 's/.*(log \(.*\))$/\1/p' "$results/$job")
    if [ -n "$log" ] && [ -f "$log" ]; then
      echo "---- $job: from $log"
      log_excerpt "$job" "$log"
    fi
  done
  exit $status
}
