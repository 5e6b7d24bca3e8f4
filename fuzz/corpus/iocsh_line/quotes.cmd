# a comment with $(PORT)
  fuzzTyped(1,2,"three, four",5)
fuzzArgv one\ word "two \"quoted\"" 'single $(PORT)' trailing\
fuzzTyped "unbalanced
< $(TOP)/st.cmd
fuzzTyped 99999999999 1e999 x 0x7fffffff
