// process_table (linux): filled by its owner
