# bash completion for velko: its subcommands, their options and the values
# those take, data base names and DB~FILE names from the library's tables,
# and file and directory names where a subcommand takes them. velko itself
# answers (velko --complete), so every option of the installed velko is
# known. Installed as share/bash-completion/completions/velko.

_velko()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local -a words=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
    # "--codepage=" is split by bash into "--codepage" "=" and an empty word.
    if [[ $cur == "=" ]]; then
        words+=("=")
        cur=
    fi
    local answer
    answer=$(command "${COMP_WORDS[0]}" --complete "${words[@]}" "$cur" 2>/dev/null) || return 0
    local kind=${answer%%$'\n'*} line
    COMPREPLY=()
    if [[ $answer == *$'\n'* ]]; then
        while IFS= read -r line; do
            COMPREPLY+=("$line")
        done <<<"${answer#*$'\n'}"
    fi
    case $kind in
    files)
        compopt -o filenames 2>/dev/null
        while IFS= read -r line; do
            [[ -n $line ]] && COMPREPLY+=("$line")
        done < <(compgen -f -- "$cur")
        ;;
    dirs)
        compopt -o filenames 2>/dev/null
        while IFS= read -r line; do
            [[ -n $line ]] && COMPREPLY+=("$line")
        done < <(compgen -d -- "$cur")
        ;;
    esac
    # A data base name with its "~" waits for the logical file's name.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *"~" ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}
complete -F _velko velko
