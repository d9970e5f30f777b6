@echo off
rem Runs at logon from the Startup folder: starts the watchdog, which has no window of its
rem own, and lets this console close at once.
start "" "C:\Norudesk\Norustart.exe"
