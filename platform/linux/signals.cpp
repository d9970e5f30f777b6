// signals (linux): filled by its owner
