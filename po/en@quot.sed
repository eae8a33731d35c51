# Turns the ASCII quotes of the messages into typographic ones: the English
# catalogue that proves the program finds its own translations.
s/"\([^"]*\)"/“\1”/g
s/`\([^`']*\)'/‘\1’/g
