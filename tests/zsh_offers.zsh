# Answers, for each command line read from standard input, what zsh's
# completion offers when Tab is pressed at its end: the matches one a line,
# then a line holding only ^D. The completion functions of directory $1 come
# first in fpath. Runs one interactive zsh on a pseudo-terminal for all lines.
# Usage: zsh -f zsh_offers.zsh DIR
zmodload zsh/zpty
zpty z zsh -f -i

# Waits for the prompt (^E): input typed before it is drawn may be dropped.
prompt() { zpty -r z line $'*\x05*' }

zpty -w z "PS1=\$'\\x05' PROMPT_EOL_MARK=''; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D"
# Every match that a completion function adds is printed between ^A marks.
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"
  local m; for m in $hits; do print -r -- $'"'"'\x01'"'"'$IPREFIX$m$'"'"'\x01'"'"'; done
}'
zpty -w z "zstyle ':completion:*' insert-tab false; bindkey '^I' complete-word"
zpty -w z "print -r -- \$'\\x03'"
zpty -r z line $'*\x03*'
prompt

while IFS= read -r request; do
  zpty -w -n z "$request"$'\t'
  # ^U drops the line; the ^B that the next command prints ends the matches.
  zpty -w z $'\C-u'"print -r -- \$'\\x02'"
  while zpty -r z line; do
    [[ $line == *$'\x02'* ]] && break
    print -r -- "$line"
  done | grep -ao $'\x01[^\x01]*\x01' | tr -d '\001' | sort -u
  print -r -- $'\x04'
  prompt
done
zpty -d z
