<#
.SYNOPSIS
  Lets Chrome, Edge and Firefox open the agent's WebSocket
  (ws://127.0.0.1:8072) from the "Terna" pages without asking the user.

.DESCRIPTION
  Writes the browsers' policies that name the pages allowed to reach this
  computer's own services:
    Chrome and Edge 146 and later  LoopbackNetworkAllowedForUrls
    Chrome and Edge 142 to 145     LocalNetworkAccessAllowedForUrls
    Firefox 151 and later          LocalNetworkAccess (the pages' hosts in
                                   SkipDomains)
  Without them Chrome 147 and later refuse a page served over plain http://
  from an intranet without even asking the user.

  The origins (scheme://host[:port], separated by blanks) are taken from the
  first of these that has any:
    1. the -Origins parameter;
    2. the administrator's policy value websocket.origins under
       HKLM\SOFTWARE\Policies\VESTRA\Mervane;
    3. the current user's setting websocket.origins under
       HKCU\SOFTWARE\VESTRA\Mervane (run elevated from another account, that
       is the administrator's own settings, not the desk user's: pass
       -Origins then).
  The script says which one it used. "*" (the agent's "any page") is never
  granted to the browsers: that would open this computer to every site. It is
  skipped with a warning, as is anything that is not an http or https origin;
  when nothing is left, nothing is written.

  Run as administrator it writes the machine-wide policies (HKLM), otherwise
  the current user's (HKCU). Firefox reads this policy only machine-wide: it
  is written only when run as administrator. Each run replaces the lists
  written before; run it again whenever the origins change. -WhatIf shows
  what would be written and writes nothing.

.PARAMETER Origins
  The origins to grant, e.g. https://terna.example http://terna.local:8080.

.EXAMPLE
  powershell -ExecutionPolicy Bypass -File grant-local-network-access.ps1 -WhatIf

.EXAMPLE
  powershell -ExecutionPolicy Bypass -File grant-local-network-access.ps1 -Origins https://terna.example,http://terna.local
#>
[CmdletBinding(SupportsShouldProcess = $true)]
param(
  [string[]]$Origins
)

$SettingName = 'websocket.origins'
$AdminSettingsKey = 'HKLM:\SOFTWARE\Policies\VESTRA\Mervane'
$UserSettingsKey = 'HKCU:\SOFTWARE\VESTRA\Mervane'
$ChromiumPolicies = @('LoopbackNetworkAllowedForUrls', 'LocalNetworkAccessAllowedForUrls')
$BrowserKeys = @('SOFTWARE\Policies\Google\Chrome', 'SOFTWARE\Policies\Microsoft\Edge')
$FirefoxKey = 'HKLM:\SOFTWARE\Policies\Mozilla\Firefox\LocalNetworkAccess'

# Origins are separated by blanks, as in the agent's setting; -Origins may
# also be given as a list or with commas.
function Split-Origins([string[]]$Values) {
  return @($Values | ForEach-Object { "$_" -split '[\s,]+' } | Where-Object { $_ -ne '' })
}

function Read-StoredOrigins([string]$Key) {
  $stored = (Get-ItemProperty -Path $Key -Name $SettingName -ErrorAction SilentlyContinue).$SettingName
  return Split-Origins @("$stored")
}

if ($PSBoundParameters.ContainsKey('Origins')) {
  $found = @(Split-Origins $Origins)
  $source = 'the -Origins parameter'
} else {
  $found = @(Read-StoredOrigins $AdminSettingsKey)
  $source = "the administrator's policy value $SettingName under $AdminSettingsKey"
  if ($found.Count -eq 0) {
    $found = @(Read-StoredOrigins $UserSettingsKey)
    $source = "the current user's setting $SettingName under $UserSettingsKey"
  }
}
if ($found.Count -eq 0) {
  Write-Error "No origins in $source; pass -Origins, or store them in $SettingName under $AdminSettingsKey or $UserSettingsKey, for example https://terna.example"
  exit 1
}

$identity = [Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()
$isAdmin = $identity.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
Write-Output "Origins taken from $source."
if ($isAdmin -and $source -like "the current user's*") {
  Write-Warning "Run as administrator: these are the settings of the account that runs the script ($env:USERNAME), which may not be the desk user's. Pass -Origins to be sure."
}

# Only plain origins reach the browsers: http or https, a host, an optional
# port, nothing after it. A path or a pattern would grant more, or other
# pages, than the agent lets in.
$granted = @()
$hosts = @()
foreach ($origin in $found) {
  $origin = $origin.TrimEnd('/')
  if ($origin -eq '*') {
    Write-Warning "'*' (any page) is not granted to the browsers: it would let every site reach this computer. List the Terna origins instead."
    continue
  }
  if ($origin -notmatch '^(?i)https?://[^/\s*?#@]+$') {
    Write-Warning "'$origin' is not an http or https origin (scheme://host[:port]); skipped."
    continue
  }
  try { $uri = [System.Uri]$origin } catch {
    Write-Warning "'$origin' is not a valid origin; skipped."
    continue
  }
  if ($granted -notcontains $origin) { $granted += $origin }
  if ($hosts -notcontains $uri.Host) { $hosts += $uri.Host }
}
if ($granted.Count -eq 0) {
  Write-Error "None of the origins from $source can be granted; nothing was written."
  exit 1
}

# A list policy: a key of the policy's name holding string values 1, 2, ...
# one entry each, replacing what the list held before.
function Write-List {
  [CmdletBinding(SupportsShouldProcess = $true)]
  param([string]$Key, [string[]]$Entries)
  if ($PSCmdlet.ShouldProcess($Key, "Set list to: $($Entries -join ' ')")) {
    if (Test-Path $Key) { Remove-Item -Path $Key -Recurse -Force }
    New-Item -Path $Key -Force | Out-Null
    for ($i = 0; $i -lt $Entries.Count; $i++) {
      New-ItemProperty -Path $Key -Name "$($i + 1)" -Value $Entries[$i] -PropertyType String -Force | Out-Null
    }
    Write-Output "$Key written: $($Entries -join ' ')"
  }
}

$hive = if ($isAdmin) { 'HKLM:' } else { 'HKCU:' }
foreach ($browserKey in $BrowserKeys) {
  foreach ($policy in $ChromiumPolicies) {
    Write-List "$hive\$browserKey\$policy" $granted
  }
}

if (-not $isAdmin) {
  Write-Warning "Firefox reads its LocalNetworkAccess policy only machine-wide (HKLM): run this script as administrator to write it. Chrome and Edge were set for the current user only."
} else {
  # Enabled = 1 keeps Firefox's local network protection on for every other
  # site (0 would switch it off for all of them); SkipDomains names the hosts
  # whose pages may reach this computer without it. Nothing else of the
  # policy is set, so the user's other choices stay as they are.
  if ($PSCmdlet.ShouldProcess($FirefoxKey, 'Set Enabled to 1')) {
    # Created only when missing: the administrator's other values there stay.
    if (-not (Test-Path $FirefoxKey)) { New-Item -Path $FirefoxKey -Force | Out-Null }
    New-ItemProperty -Path $FirefoxKey -Name 'Enabled' -Value 1 -PropertyType DWord -Force | Out-Null
    Write-Output "$FirefoxKey written: Enabled 1"
  }
  Write-List "$FirefoxKey\SkipDomains" $hosts
}
