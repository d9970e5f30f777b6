// session (linux): filled by its owner
