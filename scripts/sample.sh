#!/bin/sh
echo "sample: not yet"
