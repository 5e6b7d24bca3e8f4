epicsEnvSet("DIR", "$(TOP)/data/$(PREFIX=none)")
fuzzTyped($(UNSET=7), 2.5e-3, "$(BOTH)", 0x10)
fuzzTyped ${WHICH} -1 '$(PORT)' 2147483648
fuzzArgv "a\tb\x41\101" $($(WHICH)) $(SELF) $(PING) ${EMPTY}end
fuzzArgv $(OPEN) $(QUOTED) $(ARGS)
fuzzTyped $(ARGS)
