# bash completion for epsfilter: its commands, each command's options, and file names. The
# build installs this file with only the parts marked for it (cmake/build_texts.cmake).
_epsfilter() {
    local cur prev words cword
    _init_completion -s || return

    local commands="info extract print strip add-preview help"
    # build-only: windows
    commands+=" render"
    # build-only: end
    # build-only: thumbnail
    commands+=" thumbnail"
    # build-only: end
    local global="--help -h --version --no-preview"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            info | extract | print | render | thumbnail | strip | add-preview)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --page)
            COMPREPLY=($(compgen -W "a4 letter" -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "bmp png tif jpg" -- "$cur"))
            return
            ;;
        -o | --output-dir)
            _filedir -d
            return
            ;;
        --dpi | --dest | --src | --printer | --size | -s | --png-level | --quality | --timeout | --jobs)
            return  # a value of the user's own
            ;;
    esac

    local options batch="-o --output-dir --jobs --quiet --from-list -0"
    case $command in
        "")
            COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
            return
            ;;
        info) options="--json" ;;
        extract) options="--format --quality --png-level $batch" ;;
        print)
            options="--page --dpi --dest --src --raw"
            # build-only: windows
            options+=" --printer"
            # build-only: end
            ;;
        # build-only: windows
        render) options="--size" ;;
        # build-only: end
        # build-only: thumbnail
        thumbnail) options="-s --size --fallback $batch" ;;
        # build-only: end
        strip) options="$batch" ;;
        add-preview) options="--dpi --gray --bilevel --from --stretch --timeout --no-sandbox $batch" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help -h --no-preview" -- "$cur"))
        return
    fi
    _filedir
}
complete -F _epsfilter epsfilter
