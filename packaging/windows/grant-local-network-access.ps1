<#
.SYNOPSIS
  Lets Chrome and Edge open the agent's WebSocket (ws://127.0.0.1:8072) from
  the "Terna" pages without asking the user each time.

.DESCRIPTION
  Writes the browsers' list policy LocalNetworkAccessAllowedForUrls from the
  origins in the agent's setting websocket.origins (origins separated by
  blanks, read from HKCU\SOFTWARE\VESTRA\Mervane), so the two lists never
  drift apart. Run it again whenever websocket.origins changes: the policy's
  list is replaced by the setting's.

  Run as administrator it writes the machine-wide policy (HKLM), otherwise
  the current user's (HKCU). -WhatIf shows what would be written.

.EXAMPLE
  powershell -ExecutionPolicy Bypass -File grant-local-network-access.ps1 -WhatIf
#>
[CmdletBinding(SupportsShouldProcess = $true)]
param()

$SettingsKey = 'HKCU:\SOFTWARE\VESTRA\Mervane'
$SettingName = 'websocket.origins'
$PolicyName = 'LocalNetworkAccessAllowedForUrls'
$BrowserKeys = @('SOFTWARE\Policies\Google\Chrome', 'SOFTWARE\Policies\Microsoft\Edge')

$stored = (Get-ItemProperty -Path $SettingsKey -Name $SettingName -ErrorAction SilentlyContinue).$SettingName
$origins = @("$stored" -split '\s+' | Where-Object { $_ -ne '' })
if ($origins.Count -eq 0) {
  Write-Error "No origins in $SettingName under $SettingsKey; store the Terna origins there first, for example https://terna.example"
  exit 1
}

$identity = [Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()
$isAdmin = $identity.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
$hive = if ($isAdmin) { 'HKLM:' } else { 'HKCU:' }

foreach ($browserKey in $BrowserKeys) {
  $key = "$hive\$browserKey\$PolicyName"
  if ($PSCmdlet.ShouldProcess($key, "Set list to: $($origins -join ' ')")) {
    if (Test-Path $key) { Remove-Item -Path $key -Recurse -Force }
    New-Item -Path $key -Force | Out-Null
    for ($i = 0; $i -lt $origins.Count; $i++) {
      New-ItemProperty -Path $key -Name "$($i + 1)" -Value $origins[$i] -PropertyType String -Force | Out-Null
    }
    Write-Output "$key written: $($origins -join ' ')"
  }
}
