#!/usr/bin/env bash
# The Windows build's save against links planted at its temporary names: the links are made
# here, from the Unix side, inside a folder Wine reaches through drive Z: (Wine itself makes no
# symbolic links), then the Windows test regular_file_windows.links_planted_at_the_new_file_name_are_not_followed
# saves over them. Afterwards the Unix side checks what Wine's view cannot show: the file the
# link pointed at is untouched, the files saved are no links, and the links are still there
# (the Windows build passes a taken name by instead of removing it).
#
#   planted_links_test.sh WINE_RUN WINE_DIR PLATFORM_TESTS FOLDER
set -euo pipefail

wine_run=$1
wine_dir=$2
platform_tests=$3
folder=$4

rm -rf "$folder"
mkdir -p "$folder/outside" "$folder/save"
printf "owner's content" >"$folder/outside/owned.txt"
ln -s "$folder/outside/owned.txt" "$folder/save/a.json.tmp"
ln -s "$folder/outside/absent.txt" "$folder/save/b.json.tmp"

ZS_PLANTED_LINKS=$folder "$wine_run" --dir "$wine_dir" "$platform_tests" \
  --gtest_filter=regular_file_windows.links_planted_at_the_new_file_name_are_not_followed

status=0
if [[ $(cat "$folder/outside/owned.txt") != "owner's content" ]]; then
  echo "FAIL: the link's target was written: $(cat "$folder/outside/owned.txt")"
  status=1
fi
if [[ -e $folder/outside/absent.txt ]]; then
  echo "FAIL: the dangling link's target was created"
  status=1
fi
for name in a.json b.json; do
  if [[ -L $folder/save/$name ]]; then
    echo "FAIL: the file save/$name is a link"
    status=1
  fi
done
# The planted links are passed by, not removed (removing one through Wine removes its target).
for name in a.json.tmp b.json.tmp; do
  if [[ ! -L $folder/save/$name ]]; then
    echo "FAIL: the link at save/$name is gone"
    status=1
  fi
done
# Nothing but the two files and the two links is left in the folder.
left=$(find "$folder/save" -mindepth 1 | wc -l)
if ((left != 4)); then
  echo "FAIL: the save folder holds $left names: $(ls -A "$folder/save")"
  status=1
fi
for name in a.json b.json; do
  if [[ $(cat "$folder/save/$name") != "new content" ]]; then
    echo "FAIL: save/$name holds $(cat "$folder/save/$name" 2>&1)"
    status=1
  fi
done
((status == 0)) && echo "ok: the Windows save passed the planted links by and left their targets alone"
rm -rf "$folder"
exit $status
