// process (linux): filled by its owner
