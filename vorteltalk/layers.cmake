# The messaging library's layers, from the bottom up; a folder includes only
# its own headers and those of the folders before it. Checked by the test
# vorteltalk.layers (cmake/check_layers.cmake).
#
# endpoint holds the endpoints together with the process's context, its
# set-up and its background thread: each endpoint enters the context when it
# is made and leaves it when deleted, a send numbers its message from the
# context and delivers to the context's other endpoints, and the context
# owns, moves and pumps the endpoints. library holds the process-wide entry
# points that start and end everything below (VortelTalk::init installs the
# lower layers' hooks); script sits above it because the script classes start
# the library and call its entry points.
set(LIBRARY vorteltalk)
set(LAYERS base system message specifier transport endpoint connectors utils library script)

# Upward includes still allowed, one "file>header" each. The check fails on
# any other upward include and on an entry here that has gone, so this list
# only shrinks; it is empty, and a move that needs a step in between lists
# its includes here until the next step takes them away.
set(KNOWN_EXCEPTIONS)
