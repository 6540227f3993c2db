# Types "quarsmith-monitor WORDS<Tab>" into an interactive zsh whose fpath
# starts with DIR and prints, without escape sequences, what the screen shows
# once TEXT appears on it (or after ten seconds).
#
#   zsh -f scripts/complete-zsh.zsh DIR WORDS TEXT
zmodload zsh/zpty
zmodload zsh/datetime
setopt extendedglob

dir=$1 words=$2 wanted=$3
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "zstyle ':completion:*' list-prompt ''; PS1='> '"
zpty -w -n shell "quarsmith-monitor $words"$'\t'

screen=""
deadline=$((EPOCHREALTIME + 10))
while ((EPOCHREALTIME < deadline)); do
  if zpty -r -t shell chunk; then
    screen+=$chunk
    [[ ${screen//$'\e'\[[0-9;?]#[a-zA-Z]/} == *$~wanted* ]] && break
  else
    sleep 0.1
  fi
done
zpty -d shell
print -r -- "${${screen//$'\e'\[[0-9;?]#[a-zA-Z]/}//$'\r'/}"
