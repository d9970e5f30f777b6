// system_info (linux): filled by its owner
