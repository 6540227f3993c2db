# fish completion for quarsmith-monitor

set -l cmd quarsmith-monitor
complete -c $cmd -f
complete -c $cmd -s r -l refresh -x -d 'Refresh rate in seconds (default: 3)'
complete -c $cmd -s c -l config -r -F -d 'Path to custom config file'
complete -c $cmd -l theme -x -a 'cyberpunk matrix minimal' -d 'UI theme (default: cyberpunk)'
complete -c $cmd -l budget -x -d 'Daily token budget'
complete -c $cmd -s e -l export -r -F -d 'Export session data to file'
complete -c $cmd -l lang -x -a 'de en' -d 'Language of the dashboard and the status line'
complete -c $cmd -l demo -d 'The dashboard on generated logs of a running session'
complete -c $cmd -l compact -d 'Use compact display mode'
complete -c $cmd -l no-logo -d 'Skip the startup logo'
complete -c $cmd -l debug -d 'Enable debug mode'
complete -c $cmd -l alert-test -d 'Raise a test alert through every channel this run has'
complete -c $cmd -l status -d 'Print a one-line usage status and exit'
complete -c $cmd -l status-json -d 'Print the usage status as one JSON object and exit'
complete -c $cmd -l report -x -a 'daily weekly monthly windows' -d 'Print a usage report and exit'
complete -c $cmd -l since -x -d 'First local day of the report (YYYY-MM-DD)'
complete -c $cmd -l until -x -d 'Last local day of the report (YYYY-MM-DD)'
complete -c $cmd -l by-model -d 'Add a line per model under each period'
complete -c $cmd -l by-project -d 'Add a line per project (working folder) under each period'
complete -c $cmd -l by-machine -d 'Add a line per machine the records were read on under each period'
complete -c $cmd -l json -d 'The report, or the status, as JSON'
complete -c $cmd -l set-plan -x -a 'pro max5 max20' -d 'Set your Claude plan'
complete -c $cmd -l import -r -F -d "Merge another machine's history archive or log folder and exit"
complete -c $cmd -l history -d 'With --export: add the records the history archive keeps'
complete -c $cmd -l machine -x -d "The machine an imported log folder's records are filed under"
complete -c $cmd -s V -l version -d 'Print the version and stop'
complete -c $cmd -s h -l help -d 'Print the help and stop'
