#!/usr/bin/env bash
# Starts and stops the private servers the tests use.
# Usage: scripts/test-services.sh start|stop
# No test needs a server yet; PostgreSQL and MariaDB on loopback come here.
set -euo pipefail

case "${1:-}" in
  start) ;;
  stop) ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
