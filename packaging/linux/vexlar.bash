# bash completion for vexlar: commands, their flags, game folders and modpack
# files, and the names the program knows (mod identifiers from its index
# cache, saved modpacks and built-in sets) through `vexlar ids`.

_vexlar_ids() {
  local prog=${1/#\~/$HOME}
  shift
  local IFS=$'\n'
  COMPREPLY+=($("$prog" ids "$@" 2>/dev/null))
}

_vexlar() {
  local cur prev words cword
  _init_completion -n = || return

  local commands='help version use instances detect refresh list search info
    vessels install remove upgrade reinstall replace hold unhold disable enable sets
    presets saves save load switch export import cache history restore undo ids serve gui'

  local server_flags='-port -game -h -help'

  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$server_flags" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  case $prev in
    -port | --port) return ;;
    -game | --game)
      _filedir -d
      return
      ;;
  esac

  local change_flags='-y --yes --no-recommends --replace --allow-lost-vessels --all'
  case ${words[1]} in
    install | remove | upgrade | reinstall | replace)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$change_flags" -- "$cur"))
      elif [[ $cur != *=* ]]; then
        _vexlar_ids "$1" "$cur"
      fi
      ;;
    info)
      ((cword == 2)) && _vexlar_ids "$1" "$cur"
      ;;
    hold | unhold)
      _vexlar_ids "$1" "$cur"
      ;;
    disable | enable)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-y --yes --allow-lost-vessels' -- "$cur"))
      else
        _vexlar_ids "$1" "$cur"
      fi
      ;;
    load | switch)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-y --yes --allow-lost-vessels' -- "$cur"))
      else
        _vexlar_ids "$1" --packs "$cur"
      fi
      ;;
    restore | undo)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W '-y --yes --allow-lost-vessels' -- "$cur"))
      ;;
    list | save)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--all' -- "$cur"))
      ;;
    use)
      ((cword == 2)) && _filedir -d
      ;;
    export)
      if [[ $prev == --format ]]; then
        COMPREPLY=($(compgen -W 'ckan text markdown bbcode csv' -- "$cur"))
      elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--format' -- "$cur"))
      else
        _filedir '@(ckan|txt|md|markdown|bbcode|csv)'
      fi
      ;;
    import)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-y --yes --allow-lost-vessels' -- "$cur"))
      elif ((cword == 2)); then
        _filedir ckan
      fi
      ;;
    cache)
      if ((cword == 2)); then
        COMPREPLY=($(compgen -W 'import' -- "$cur"))
      else
        _filedir
      fi
      ;;
    ids)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--packs' -- "$cur"))
      ;;
    gui | serve)
      COMPREPLY=($(compgen -W '-port -game' -- "$cur"))
      ;;
  esac
} &&
  complete -F _vexlar vexlar
