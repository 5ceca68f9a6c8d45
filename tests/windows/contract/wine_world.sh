#!/bin/sh
# The Unix half of the contract suite's Wine world (wine_world.cpp): what a
# Windows program under Wine cannot do itself. Wine starts Unix programs but
# cannot wait for them, so each run ends by renaming STATUS.tmp to STATUS
# with the exit status in it; the world polls for STATUS.
# Usage: wine_world.sh STATUS OUTPUT COMMAND ARGUMENT...
#   mount DIR BYTES          a tmpfs of BYTES (whole pages) at DIR, made
#   unmount DIR              detached, as a pulled stick is, and DIR removed
#   link PREFIX LETTER DIR   dosdevices/LETTER: leads to DIR, in one rename
#   unlink PREFIX LETTER     dosdevices/LETTER: removed
#   fifo PATH                a FIFO
#   symlink TARGET PATH      a symbolic link
#   unblock PATH             gives FIFO PATH a writer for a moment
#   pagesize                 the page size, to OUTPUT
#   remove BASE              unmounts what is mounted below BASE, removes it
status=$1 output=$2 command=$3
shift 3

run() {
  case $command in
    mount)
      mkdir -p "$1" && mount -t tmpfs -o "size=$2,mode=0755" tavrix-wine-world "$1" ;;
    unmount)
      umount -l "$1" && rmdir "$1" ;;
    link)
      # ln -sfn unlinks and then links: for a moment the letter would lead nowhere.
      ln -s "$3" "$1/dosdevices/$2:.new" && mv -T "$1/dosdevices/$2:.new" "$1/dosdevices/$2:" ;;
    unlink)
      rm "$1/dosdevices/$2:" ;;
    fifo)
      mkfifo -m 0600 "$1" ;;
    symlink)
      ln -s "$1" "$2" ;;
    unblock)
      # Opening for reading and writing never waits, and counts as a writer.
      : <>"$1" ;;
    pagesize)
      getconf PAGESIZE >"$output" ;;
    remove)
      case $1 in /?*/?*) ;; *) echo "refusing to remove '$1'" >&2; return 1 ;; esac
      grep -F " $1/" /proc/self/mountinfo | cut -d' ' -f5 | sort -r | while read -r dir; do umount -l "$dir"; done
      rm -rf --one-file-system "$1" ;;
    *)
      echo "unknown command '$command'" >&2; return 2 ;;
  esac
}

run "$@" 2>"$status.log"
echo $? >"$status.tmp"
mv "$status.tmp" "$status"
