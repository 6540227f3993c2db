# bash completion for quarsmith-monitor                      -*- shell-script -*-
# Works on its own as well as under the bash-completion package.

_quarsmith_monitor() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--theme=ma" arrives as "--theme" "=" "ma", since = breaks words.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  case $prev in
    --theme)
      COMPREPLY=($(compgen -W 'cyberpunk matrix minimal' -- "$cur"))
      ;;
    --set-plan)
      COMPREPLY=($(compgen -W 'pro max5 max20' -- "$cur"))
      ;;
    --lang)
      COMPREPLY=($(compgen -W 'de en' -- "$cur"))
      ;;
    --report)
      COMPREPLY=($(compgen -W 'daily weekly monthly windows' -- "$cur"))
      ;;
    --since | --until)
      # A date (YYYY-MM-DD): nothing sensible to offer.
      COMPREPLY=()
      ;;
    -c | --config | -e | --export | --import)
      # One name a line, so that names with blanks stay whole.
      compopt -o filenames 2>/dev/null
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
    -r | --refresh | --budget | --machine)
      # A number or a name: nothing sensible to offer.
      COMPREPLY=()
      ;;
    *)
      COMPREPLY=($(compgen -W '-r --refresh -c --config --theme --budget -e --export
        --compact --no-logo --debug --alert-test --set-plan --status --status-json --report --since --until --by-model --by-project --by-machine --json
        --lang --demo --import --machine --history -V --version -h --help' -- "$cur"))
      ;;
  esac
}
complete -F _quarsmith_monitor quarsmith-monitor
