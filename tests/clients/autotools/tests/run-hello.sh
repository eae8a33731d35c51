#!/bin/sh
test "$($HELLO)" = "Hello, world"
