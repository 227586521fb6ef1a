#!/bin/sh
# The incmerge installed on the machine that runs the merge, found on the
# fixed PATH the rule gives its actions (/usr/local/bin, /usr/bin, /bin).
# Its bytes are no input of the action, so a cache cannot tell one version
# from another: where a cache is shared, name the program by a label.
exec incmerge "$@"
