#!/bin/sh
# Throw-away users for the tests that run commands as another user (root only).
#   test_users.sh add NAME HOME [SHELL] the password is read from standard input;
#                                      the login shell is /bin/sh unless given
#   test_users.sh sudoer NAME DROPIN [nopasswd]
#                                      lets NAME run commands through sudo (with
#                                      no password asked when nopasswd is given),
#                                      by a drop-in /etc/sudoers.d/DROPIN only
#   test_users.sh remove NAME [DROPIN] removes the user, its home and the drop-in
set -eu
[ "$(id -u)" -eq 0 ] || { echo "test_users.sh: must run as root" >&2; exit 1; }
action=$1 name=$2
case "$name" in
  rask*) ;;
  *) echo "test_users.sh: refusing to touch user '$name'" >&2; exit 1 ;;
esac
case "$action" in
  add)
    useradd -m -d "$3" -s "${4:-/bin/sh}" "$name"
    { printf '%s:' "$name"; head -n 1; } | chpasswd
    ;;
  sudoer)
    case "$3" in */* | *.* | *~) echo "test_users.sh: bad drop-in name '$3'" >&2; exit 1 ;; esac
    tag=
    [ "${4:-}" = nopasswd ] && tag='NOPASSWD: '
    tmp=$(mktemp)
    printf 'Defaults:%s lecture=never\n%s ALL=(ALL:ALL) %sALL\n' "$name" "$name" "$tag" >"$tmp"
    if visudo -cqf "$tmp"; then
      install -m 0440 -o root -g root "$tmp" "/etc/sudoers.d/$3"
    else
      rm -f "$tmp"; exit 1
    fi
    rm -f "$tmp"
    ;;
  remove)
    if [ $# -ge 3 ]; then
      case "$3" in */* | *.* | *~) ;; *) rm -f "/etc/sudoers.d/$3" ;; esac
    fi
    userdel -r "$name" 2>/dev/null || userdel "$name" 2>/dev/null || true
    ;;
  *)
    echo "usage: test_users.sh add|sudoer|remove NAME ..." >&2; exit 2 ;;
esac
